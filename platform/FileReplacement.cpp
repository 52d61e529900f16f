#include "FileReplacement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>
#include <utility>

namespace vistrello {

namespace {

[[noreturn]] void fail(int error) { throw std::system_error(error, std::generic_category()); }

// Keeps the temporary name within NAME_MAX without cutting a UTF-8 sequence in half.
std::string shortenedName(const std::string& name) {
    // With two dots and a suffix of 6, the longest name made is 208 bytes, below the usual 255.
    constexpr std::size_t kLongest = 200;
    if (name.size() <= kLongest) return name;
    // When the byte at the cut continues a character, the cut moves back to that character's first
    // byte and drops it whole.
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    return name.substr(0, end);
}

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The bounds are inclusive and sizeof counts the closing null: 63 - 2 gives 61, the last
    // letter's index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string suffix(6, 'X');
    for (char& letter : suffix) letter = kLetters[pick(generator)];
    return suffix;
}

}  // namespace

// open() with O_EXCL never follows a link, and the mode lets the kernel apply the umask
// (and default ACLs) atomically, which mkstemp's 0600 plus a racy umask() read could not.
FileReplacement::FileReplacement(const std::filesystem::path& file, mode_t mode)
    : FileReplacement(AT_FDCWD, file, mode) {}

FileReplacement::FileReplacement(int folder, const std::filesystem::path& file, mode_t mode)
    : folder_(folder), file_(file), mode_(mode) {
    const std::filesystem::path beside =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // Appending, not "." + name, avoids a false -Wrestrict in GCC 12.
    std::string hidden(1, '.');
    hidden += shortenedName(file.filename().string());
    hidden += '.';
    prefix_ = (beside / hidden).string();
    // A file with no name until the commit: a writer killed before it leaves nothing behind.
    // Where the file system cannot, a hidden name from the start.
    fd_ = ::openat(folder_, beside.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd_ >= 0) return;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) fail(errno);
    temporary_ = named(fd_);
}

// A new hidden name beside the file, opened as `fd` where it is a new file, linked to the
// unnamed file `fd` otherwise.
std::string FileReplacement::named(int& fd) const {
    const std::string unnamed = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : std::string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix_ + randomSuffix();
        if (fd >= 0) {
            if (::linkat(AT_FDCWD, unnamed.c_str(), folder_, path.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return path;
        } else if ((fd = ::openat(folder_, path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                                  mode_)) >= 0) {
            return path;
        }
        if (errno != EEXIST) fail(errno);
    }
    fail(EEXIST);
}

FileReplacement::~FileReplacement() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlinkat(folder_, temporary_.c_str(), 0);
}

void FileReplacement::write(const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        // The system may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd_, next, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (written == 0) fail(EIO);
        next += written;
        size -= static_cast<std::size_t>(written);
    }
}

void FileReplacement::commit() {
    if (temporary_.empty()) temporary_ = named(fd_);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) fail(errno);
    if (::renameat(folder_, temporary_.c_str(), folder_, file_.c_str()) != 0) fail(errno);
    temporary_.clear();
}

}  // namespace vistrello
