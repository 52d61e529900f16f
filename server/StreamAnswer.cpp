/*
 * Feeds a deck's pictures to libmicrohttpd as parts of one multipart body while the deck is still
 * being converted. The queue's threads put pictures in through pictured() and set the end through
 * ended(); the library pulls bytes out through read(), which builds one part at a time in
 * pending_. With nothing to send, read() suspends the connection, and the next picture or the end
 * wakes it. Both sides work under mutex_, so a wake cannot slip in between finding nothing and
 * suspending.
 */
#include "StreamAnswer.h"

#include <microhttpd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "AnswerReport.h"
#include "HttpAnswers.h"
#include "PictureEncoding.h"

namespace vistrello::server {

PictureStream::PictureStream(MHD_Connection* connection, std::string deckName, std::string format)
    : connection_(connection),
      deckName_(std::move(deckName)),
      mediaType_(mediaTypeOf(pictureFormatNamed(format))),
      // Random, and each part says its length too: no picture's bytes end a part.
      boundary_("vistrello-" + newRequestId()) {}

void PictureStream::suspended() {
    const std::lock_guard lock(mutex_);
    suspended_ = true;
}

// Taking the lock waits out a wake() under way; after this returns, no wake() touches connection_.
void PictureStream::closed() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

// The flag is cleared with the resume, so two pictures arriving during one suspension resume the
// connection once.
void PictureStream::wake() {
    if (!suspended_ || closed_) return;
    suspended_ = false;
    MHD_resume_connection(connection_);
}

void PictureStream::pictured(const convert::Pictured& picture) {
    const std::lock_guard lock(mutex_);
    if (end_) return;
    begun_ = true;
    ready_.push_back(picture);
    wake();
}

// end_ has three states: empty while the deck goes on, holding null when the client hung up,
// holding the conversion otherwise.
void PictureStream::ended(std::shared_ptr<Conversion> conversion) {
    const std::lock_guard lock(mutex_);
    end_ = std::move(conversion);
    wake();
}

bool PictureStream::begun() const {
    const std::lock_guard lock(mutex_);
    return begun_;
}

std::shared_ptr<Conversion> PictureStream::conversion() const {
    const std::lock_guard lock(mutex_);
    return end_.value_or(nullptr);
}

std::string PictureStream::pictureOf(const convert::Pictured& picture) {
    std::ifstream file(picture.file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that did not open has its failbit set but not its eofbit, so it is caught here.
    if (!file.good() && !file.eof())
        throw Exception("its picture " + answerName(picture) + " could not be read");
    std::string part = "--" + boundary_ + "\r\nContent-Type: " + mediaType_ +
                       "\r\nContent-Disposition: attachment; filename=\"" + answerName(picture) +
                       "\"\r\nX-Vistrello-Slide: " + std::to_string(picture.slide) + "\r\n";
    if (picture.step >= 0) part += "X-Vistrello-Step: " + std::to_string(picture.step) + "\r\n";
    return part + "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes + "\r\n";
}

// read() calls this with the lock held. Without a failure it dereferences end_ twice, so end_ must
// hold a conversion by then.
std::string PictureStream::lastPart(const std::optional<convert::Failure>& failure) const {
    const auto part = [&](const std::string& headers, const std::string& body) {
        return "--" + boundary_ + "\r\nContent-Type: application/json\r\n" + headers +
               "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n--" +
               boundary_ + "--\r\n";
    };
    if (failure)
        return part("X-Vistrello-Error: " + std::string(failureKindName(failure->kind)) + "\r\n",
                    errorBody(failure->reason, failure->kind));
    return part("Content-Disposition: inline; filename=\"pictures.json\"\r\n",
                answerReport(**end_, deckName_));
}

ssize_t PictureStream::read(char* into, std::size_t size) {
    const std::lock_guard lock(mutex_);
    for (;;) {
        if (sent_ < pending_.size()) {
            // A part of 150000 bytes, read 65536 at a time, goes out as 65536, 65536 and 18928.
            const std::size_t piece = std::min(size, pending_.size() - sent_);
            std::memcpy(into, pending_.data() + sent_, piece);
            sent_ += piece;
            *bytesOut_ += piece;
            return static_cast<ssize_t>(piece);
        }
        if (last_) return MHD_CONTENT_READER_END_OF_STREAM;
        // Counted on the pass after its last byte was handed over. The first pass finds pending_
        // empty and the last part returns above, so neither is counted.
        if (!pending_.empty()) ++picturesSent_;  // a picture's part went whole
        pending_.clear();
        sent_ = 0;
        // Pictures still waiting go out before the last part, even when end_ is already set.
        if (!ready_.empty()) {
            try {
                pending_ = pictureOf(ready_.front());
                ready_.pop_front();
            } catch (const Exception& error) {
                pending_ = lastPart(convert::Failure{FailureKind::Failed, error.what()});
                last_ = true;
            }
        } else if (end_) {
            // A client gone hears nothing more.
            if (!*end_) return MHD_CONTENT_READER_END_WITH_ERROR;
            pending_ = lastPart((*end_)->failure);
            last_ = true;
        } else {
            // Nothing yet: the next picture, or the end, resumes it.
            suspended_ = true;
            // Suspended before 0 is returned, or the library would keep asking for bytes that are
            // not there.
            MHD_suspend_connection(connection_);
            return 0;
        }
    }
}

MHD_Response* PictureStream::response(std::atomic<std::uint64_t>& bytesOut) {
    bytesOut_ = &bytesOut;
    // The response gets a shared_ptr of its own, so the stream lives until the library frees the
    // response. shared_from_this() needs the stream to be held by a shared_ptr already.
    auto* held = new std::shared_ptr<PictureStream>(shared_from_this());
    MHD_Response* response = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, 64 * 1024,
        [](void* cls, uint64_t, char* into, size_t size) {
            return (*static_cast<std::shared_ptr<PictureStream>*>(cls))->read(into, size);
        },
        held, [](void* cls) { delete static_cast<std::shared_ptr<PictureStream>*>(cls); });
    if (!response) {
        delete held;
        throw Exception("cannot make the answer");
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                            ("multipart/mixed; boundary=" + boundary_).c_str());
    return response;
}

int PictureStream::picturesSent() const {
    const std::lock_guard lock(mutex_);
    return picturesSent_;
}

}  // namespace vistrello::server
