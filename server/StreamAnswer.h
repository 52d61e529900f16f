#pragma once

// The answer of a deck as multipart/mixed: each picture a part as soon as it is written (its
// type, its name, its slide and step), then the deck's report; a failure after the first part
// ends it with an error part, never with part of a picture.

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "ConversionQueue.h"

struct MHD_Connection;
struct MHD_Response;

namespace vistrello::server {

// Shared by the connection's answer and the queue's threads; the connection is suspended
// while it has nothing to send, and resumed when it has.
class PictureStream : public std::enable_shared_from_this<PictureStream> {
public:
    PictureStream(MHD_Connection* connection, std::string deckName, std::string format);

    // The connection was suspended until the first picture, or the end.
    void suspended();
    // On the queue's threads: a picture written; the deck ended (nothing: its client hung up).
    void pictured(const convert::Pictured& picture);
    void ended(std::shared_ptr<Conversion> conversion);

    // The connection is closed: nothing resumes it any more.
    void closed();
    // A picture came before the end: the answer is the stream.
    bool begun() const;
    // The deck's end, once it ended; nothing while it goes on or when its client hung up.
    std::shared_ptr<Conversion> conversion() const;
    // The pictures whose parts went whole to the client.
    int picturesSent() const;
    // The answer; the bytes sent are added to `bytesOut`. Throws Exception when it cannot be
    // made.
    MHD_Response* response(std::atomic<std::uint64_t>& bytesOut);

private:
    ssize_t read(char* into, std::size_t size);
    void wake();  // with the lock held
    std::string pictureOf(const convert::Pictured& picture);
    // The report, or the failure that ends the stream; either ends it.
    std::string lastPart(const std::optional<convert::Failure>& failure) const;

    MHD_Connection* const connection_;
    const std::string deckName_;
    const std::string mediaType_;
    const std::string boundary_;
    mutable std::mutex mutex_;
    bool suspended_ = false;
    bool closed_ = false;
    bool begun_ = false;
    std::deque<convert::Pictured> ready_;
    std::optional<std::shared_ptr<Conversion>> end_;
    std::string pending_;  // what is being sent of the part at hand
    std::size_t sent_ = 0;
    bool last_ = false;  // the last part is at hand
    int picturesSent_ = 0;
    std::atomic<std::uint64_t>* bytesOut_ = nullptr;
};

}  // namespace vistrello::server
