#pragma once

// One request as it is read: its fields and parameters, its deck stored as it comes into a
// folder of its own, and the deck's job they ask for.

#include <microhttpd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "ConversionQueue.h"
#include "FormShape.h"
#include "ServerOptions.h"
#include "StreamAnswer.h"

namespace vistrello::server {

class PictureService;

// One request, from its headers to its last byte sent; its folder goes with it.
struct Request {
    PictureService* service = nullptr;
    std::string id;
    std::string method, path;
    std::chrono::steady_clock::time_point begun = std::chrono::steady_clock::now();
    std::uint64_t bytesIn = 0;
    std::uint64_t held = 0;  // of the uploads' bytes in flight
    std::atomic<std::uint64_t> bytesOut = 0;
    int status = 0;
    std::string kind;
    int slides = 0;
    bool answered = false;
    bool placed = false;     // holds a place in the queue
    bool counted = false;    // among the service's active ones
    bool uploading = false;  // among the uploads in flight
    std::string address;     // the client's, as the bounds count it
    bool rawOnly = false;    // its route takes a deck sent raw alone
    // Answered while its body still came: on its socket, past the library, then what else it
    // sends read away for a moment.
    int socket = -1;
    std::atomic<bool> claimed = false;        // an answer mid-body is being written
    std::atomic<int> spokenStatus = 0;        // and was, with this status and kind
    std::string spokenKind;                   // written before spokenStatus
    std::atomic<std::int64_t> lastBytes = 0;  // when a piece of the body last came
    std::optional<std::chrono::steady_clock::time_point> lingerUntil;
    std::uint64_t lingered = 0;
    std::string allow;    // for a 405: the methods its path takes
    bool handed = false;  // its deck handed to the queue; the connection suspended
    std::shared_ptr<Conversion> conversion;  // once it ended; none when its client hung up
    std::shared_ptr<PictureStream> stream;   // when each picture is sent as it is made
    // The deck, written as it comes into a folder of the request's own.
    std::string folder;
    std::string deckName;  // as the client named it, its base name
    std::string deckPath;
    int deckFd = -1;
    std::map<std::string, std::string> fields;
    std::optional<std::pair<FailureKind, std::string>> refusal;  // found in the body
    MHD_PostProcessor* form = nullptr;
    std::optional<FormShape> formShape;  // the form as the library's reader passes over it

    ~Request();

    // The first refusal found in the body is the one told.
    void refuse(FailureKind why, const std::string& reason);
    // A chunk of the deck, into its file.
    void write(const char* data, std::size_t size);
    // Where a deck named `name` is stored; false when it is refused.
    bool openDeck(const std::string& name);
};

// libmicrohttpd's callbacks for a form's parts and the query's parameters, `cls` a Request.
MHD_Result formField(void* cls, MHD_ValueKind kind, const char* key, const char* filename,
                     const char* type, const char* encoding, const char* data, uint64_t offset,
                     size_t size);
MHD_Result queryArgument(void* cls, MHD_ValueKind kind, const char* key, size_t keySize,
                         const char* value, size_t valueSize);

// The deck's job that the request's fields ask for, within the server's bounds; throws
// convert::EUsage for a field that is refused.
convert::ConvertDeck deckJob(const Request& request, const ServerOptions& options);

}  // namespace vistrello::server
