/*
 * Turns a list of entries into the bytes of a ZIP, a piece at a time, as a reader asks for them.
 * read() hands out what pending_ holds and, once that is used up, calls step() to drive libarchive
 * a little further; libarchive gives its output back through written(), which fills pending_
 * again. Only about one step's output is therefore held at a time, however large the pictures are.
 * A failure on the way throws, and the archive cannot be resumed after it.
 */
#include "ZipStream.h"

#include <ctime>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "Exceptions.h"

namespace vistrello::server {

namespace {

// Without an archive there is no message to ask for, so null is allowed and only `what` is told.
[[noreturn]] void failed(archive* zip, const std::string& what) {
    const char* why = zip ? archive_error_string(zip) : nullptr;
    throw Exception("cannot make the ZIP: " + what + (why ? std::string(": ") + why : ""));
}

}  // namespace

void ZipStream::Free::operator()(archive* zip) const { archive_write_free(zip); }

// libarchive keeps `this` for its calls to written(), so the stream must stay at the address where
// it was built. A block size of 0 turns its output blocking off, so bytes reach pending_ without
// waiting for a block to fill.
ZipStream::ZipStream(std::vector<ZipEntry> entries)
    : entries_(std::move(entries)), archive_(archive_write_new()) {
    if (!archive_) failed(nullptr, "no memory");
    // Pictures are compressed already (JPEG, PNG, WebP): stored as they are, and the archive
    // written as it is made.
    if (archive_write_set_format_zip(zip()) != ARCHIVE_OK ||
        archive_write_set_options(zip(), "zip:compression=store") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(zip(), 0) != ARCHIVE_OK ||
        archive_write_open2(zip(), this, nullptr, &ZipStream::written, nullptr, nullptr) !=
            ARCHIVE_OK)
        failed(zip(), "its start");
}

// Returning the full size tells libarchive that all of it was taken; less would make it call again
// with the rest.
long ZipStream::written(archive*, void* self, const void* buffer, std::size_t size) {
    static_cast<ZipStream*>(self)->pending_.append(static_cast<const char*>(buffer), size);
    return static_cast<long>(size);
}

// One piece more: an entry's header, a block of its file, or the archive's end.
void ZipStream::step() {
    constexpr std::size_t kBlock = 64 * 1024;
    if (file_) {
        char block[kBlock];
        // A short read means the end or an error. A file of 131072 bytes takes three calls: two
        // full blocks, then one with got at 0 that finishes its entry.
        const std::size_t got = std::fread(block, 1, sizeof block, file_.get());
        // next_ moved on when the entry was opened, so the one being written is at next_ - 1.
        if (got > 0 && archive_write_data(zip(), block, got) < 0)
            failed(zip(), entries_[next_ - 1].name);
        if (got < sizeof block) {
            if (std::ferror(file_.get()))
                throw Exception("cannot read " + entries_[next_ - 1].path + ": " +
                                std::strerror(errno));
            file_.reset();
            if (archive_write_finish_entry(zip()) != ARCHIVE_OK)
                failed(zip(), entries_[next_ - 1].name);
        }
        return;
    }
    // Closing writes the ZIP's directory into pending_, so bytes may still be waiting once closed_
    // is set.
    if (next_ == entries_.size()) {
        if (archive_write_close(zip()) != ARCHIVE_OK) failed(zip(), "its end");
        closed_ = true;
        return;
    }
    const ZipEntry& entry = entries_[next_++];
    struct stat status {};
    // An empty path marks an entry made from its text, which is written whole in this one step; a
    // file stays open for the steps that follow.
    if (!entry.path.empty()) {
        file_.reset(std::fopen(entry.path.c_str(), "rbe"));
        if (!file_ || ::fstat(fileno(file_.get()), &status) != 0)
            throw Exception("cannot read " + entry.path + ": " + std::strerror(errno));
    }
    const std::unique_ptr<archive_entry, decltype(&archive_entry_free)> header(archive_entry_new(),
                                                                               archive_entry_free);
    archive_entry_set_pathname_utf8(header.get(), entry.name.c_str());
    archive_entry_set_filetype(header.get(), AE_IFREG);
    archive_entry_set_perm(header.get(), 0644);
    archive_entry_set_size(header.get(), entry.path.empty()
                                             ? static_cast<la_int64_t>(entry.text.size())
                                             : static_cast<la_int64_t>(status.st_size));
    // A text made for the answer is as old as the answer.
    archive_entry_set_mtime(header.get(), entry.path.empty() ? std::time(nullptr) : status.st_mtime,
                            0);
    // Anything but ARCHIVE_OK is a failure here, a mere warning included.
    if (archive_write_header(zip(), header.get()) != ARCHIVE_OK) failed(zip(), entry.name);
    if (entry.path.empty()) {
        if (!entry.text.empty() &&
            archive_write_data(zip(), entry.text.data(), entry.text.size()) < 0)
            failed(zip(), entry.name);
        if (archive_write_finish_entry(zip()) != ARCHIVE_OK) failed(zip(), entry.name);
    }
}

std::size_t ZipStream::read(char* into, std::size_t size) {
    // A step may yield no bytes, so this goes on until there are some or the archive is closed.
    // For a size above 0, a result of 0 thus means the end.
    while (sent_ == pending_.size() && !closed_) {
        pending_.clear();
        sent_ = 0;
        step();
    }
    const std::size_t count = std::min(size, pending_.size() - sent_);
    std::memcpy(into, pending_.data() + sent_, count);
    sent_ += count;
    return count;
}

}  // namespace vistrello::server
