#pragma once

// The HTTP side of the server: POST /v1/pictures answers a deck with its pictures in a ZIP
// (or to a callback, GET /v1/jobs/ID telling how it stands), GET /health, /ready, /metrics and
// /version say how the server stands, /v1/openapi.json what it answers. Connections pass the gate,
// then libmicrohttpd serves them on a few threads; a connection whose deck converts is suspended
// meanwhile. Each request is logged as a line on standard error.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "CallbackJobs.h"
#include "ConversionQueue.h"
#include "Metrics.h"
#include "ServerOptions.h"
#include "TokenFile.h"

struct MHD_Daemon;
struct MHD_Connection;
struct MHD_Response;

namespace vistrello::server {

struct Request;
class ConnectionGate;

class PictureService {
public:
    // Uploads and pictures go to folders of their own under `work`, a folder of the server's.
    // `callbacks`, if any, takes the decks answered to a callback.
    PictureService(const ServerOptions& options, TokenFile* tokens, std::string work,
                   ConversionQueue& queue, Metrics& metrics, CallbackJobs* callbacks);
    ~PictureService();
    PictureService(const PictureService&) = delete;
    PictureService& operator=(const PictureService&) = delete;

    // Listens; throws Exception when it cannot. Returns the port it listens on.
    int start();
    // From now on /ready and new requests are answered 503.
    void shutDown() { shuttingDown_ = true; }
    // Decks sent that are not answered yet, to a client or a callback.
    int active() const { return active_ + (callbacks_ ? callbacks_->pending() : 0); }
    // The callback jobs a server left in the store are converted or delivered now.
    void takeUpJobs();
    // Ends every connection.
    void stop();

private:
    friend struct Request;
    int handle(MHD_Connection* connection, const char* url, const char* method, const char* upload,
               std::size_t* size, void** state);
    // The route of the request's path and method, or 404 or 405.
    int route(Request& request, MHD_Connection* connection);
    int health(Request& request, MHD_Connection* connection);
    int ready(Request& request, MHD_Connection* connection);
    int metrics(Request& request, MHD_Connection* connection);
    int version(Request& request, MHD_Connection* connection);
    int document(Request& request, MHD_Connection* connection);
    int job(Request& request, MHD_Connection* connection);
    // A deck sent: as a form or raw; raw alone, for clients that give an operation one body.
    int begin(Request& request, MHD_Connection* connection);
    int beginRaw(Request& request, MHD_Connection* connection);
    int receive(Request& request, MHD_Connection* connection, const char* data, std::size_t size);
    // Hands the deck over, once it is whole; then answers what it gave.
    int convert(Request& request, MHD_Connection* connection);
    // Hands the deck over to be answered to the callback `url`; answers 202 with its job.
    int callBack(Request& request, MHD_Connection* connection, convert::ConvertDeck job,
                 const std::string& url);
    // A callback job's deck to the queue; `placed` when it holds a place there, left at its end.
    void handJob(const std::string& id, const convert::ConvertDeck& job, bool placed);
    int answerConversion(Request& request, MHD_Connection* connection);
    int answerStream(Request& request, MHD_Connection* connection);
    // Uploads in flight have their own bounds, in count and in bytes held; no address holds
    // more than a quarter of the places, so that one slow client cannot shut others out.
    enum class UploadPlace { Taken, AllTaken, AddressShareTaken };
    UploadPlace beginUpload(Request& request);
    int mostUploadsAnAddress() const { return std::max(1, mostUploads_ / 4); }
    bool uploaded(Request& request, std::size_t size);
    void endUpload(Request& request);
    int busy(Request& request, MHD_Connection* connection);
    // The library sends no answer while a body comes: the refusal is written on the socket, its
    // sending side shut, and what the client still sends read away for a moment, so that the
    // answer reaches it rather than a reset; nothing when another answer was written first.
    void speakMidBody(Request& request, int status, const std::string& reason,
                      const std::string& kind);
    int refuseMidBody(Request& request, int status, const std::string& reason,
                      const std::string& kind);
    int lingerOn(Request& request, std::size_t size);
    // A body that stops coming is answered 408 before the library closes its connection.
    void watchBodies();
    // Queues `response` with the request's id, and counts it.
    int send(Request& request, MHD_Connection* connection, int status, MHD_Response* response);
    int answer(Request& request, MHD_Connection* connection, int status, const std::string& body,
               const char* type, const char* location = nullptr);
    int fail(Request& request, MHD_Connection* connection, FailureKind kind,
             const std::string& reason);
    int refuse(Request& request, MHD_Connection* connection, int status, const std::string& reason,
               const std::string& kind);
    int unauthorized(Request& request, MHD_Connection* connection);
    int tooLarge(Request& request, MHD_Connection* connection);
    std::string tooLargeReason() const;
    // What `request` held goes with it.
    void forget(Request& request);
    void completed(Request* request, int how);
    void log(const Request& request, bool whole) const;
    bool authorized(MHD_Connection* connection) const;

    const ServerOptions options_;
    TokenFile* const tokens_;  // none: no token asked
    const std::string work_;
    ConversionQueue& queue_;
    Metrics& metrics_;
    CallbackJobs* const callbacks_;  // none: no callbacks are sent
    MHD_Daemon* daemon_ = nullptr;
    std::unique_ptr<ConnectionGate> gate_;
    const int mostUploads_;
    const std::uint64_t mostUploadBytes_;
    std::mutex uploadsMutex_;
    int uploads_ = 0;
    std::map<std::string, int> uploadsOf_;  // by address
    std::set<Request*> uploading_;          // whose bodies come, for the watch
    bool watching_ = false;
    std::condition_variable watchChanged_;
    std::thread watch_;
    std::uint64_t uploadBytes_ = 0;
    std::atomic<bool> shuttingDown_ = false;
    std::atomic<int> active_ = 0;
};

}  // namespace vistrello::server
