/*
 * Serves deck conversions over HTTP with libmicrohttpd. A connection passes the gate to the
 * library, whose threads call handle for the headers, for each piece of the body and once the body
 * is in. The deck goes to a folder of its own, then to the conversion queue, while the connection
 * sleeps; the resumed connection is answered with a ZIP, a video or a stream. With a callback it
 * is answered at once and the job goes on alone. A second thread watches for silent bodies, so the
 * upload counts and the set of uploading requests are shared under uploadsMutex_. completed logs
 * and frees each request.
 */
#include "PictureService.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "ConnectionGate.h"
#include "DeckKind.h"
#include "DeckRequest.h"
#include "HttpAnswers.h"
#include "ServerLog.h"
#include "ServerRequest.h"
#include "VideoAnswer.h"
#include "ZipAnswer.h"

namespace vistrello::server {

namespace {

// A body slower than this on average, once it had its first seconds, is let go.
constexpr double kSlowestBody = 512;
// Within these seconds the average is not judged, as a connection that has just begun may have
// sent very little yet.
constexpr double kBodyGraceSeconds = 10;
// A body of which nothing came for this long is answered 408: before the library's own bound
// on a silent connection (10 s), which would close it without a word.
constexpr auto kStalledBody = std::chrono::seconds(8);
// After a refusal in mid-body the rest is read and dropped for this long. Closing a socket with
// unread data can reset the connection, and the client may then lose the answer.
constexpr auto kLingering = std::chrono::seconds(2);
// The other bound on that reading, 1 MiB: a fast sender reaches it before the two seconds are
// over.
constexpr std::uint64_t kMostLingered = 1 << 20;

// The steady clock's bare ticks, so that a time fits in a request's lastBytes as a number. Only
// differences count, and the other side must be in the same ticks, as in watchBodies.
std::int64_t ticksNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }
const char* const kNoDeck =
    "no deck: send it as the form field 'deck', with its file name, or as the body with the "
    "parameter filename";

// The client asked for each picture as it is made.
bool wantsStream(MHD_Connection* connection) {
    // Null without the header, which means no stream. The type may stand anywhere in the list and
    // in any case: "application/zip, Multipart/Mixed" asks for one.
    const char* accept = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Accept");
    return accept && lowered(accept).find("multipart/mixed") != std::string::npos;
}

}  // namespace

// The uploads allowed at once follow the decks the queue can hold, with a floor: 2 jobs and a
// queue of 8 give 4 * 10 = 40, while 1 and 1 give 8, raised to 16. Together they may hold four
// times the largest upload. Queue, metrics, tokens and callbacks are not owned here and must
// outlive the service.
PictureService::PictureService(const ServerOptions& options, TokenFile* tokens, std::string work,
                               ConversionQueue& queue, Metrics& metrics, CallbackJobs* callbacks)
    : options_(options),
      tokens_(tokens),
      work_(std::move(work)),
      queue_(queue),
      metrics_(metrics),
      callbacks_(callbacks),
      mostUploads_(std::max(16, 4 * (options.jobs + options.queue))),
      mostUploadBytes_(4 * options.maxUpload) {}

// stop may have run already: a second run finds no thread to join, no gate and no daemon.
PictureService::~PictureService() { stop(); }

// Binds the socket, then starts the library, the gate and the watcher, in that order, and returns
// the port really bound. Throws if it cannot listen or if the library does not start.
int PictureService::start() {
    // Large enough for either family. getsockname writes the bound address back into it further
    // down.
    sockaddr_storage address{};
    const bool six = options_.ipv6();
    if (six) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<std::uint16_t>(options_.port));
        ::inet_pton(AF_INET6, options_.host.c_str(), &in6.sin6_addr);
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(address);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(static_cast<std::uint16_t>(options_.port));
        ::inet_pton(AF_INET, options_.host.c_str(), &in4.sin_addr);
    }
    // Close-on-exec keeps the listening socket out of the programs this process runs; one that
    // inherited it would hold the port after the server ended.
    const int listening =
        ::socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int yes = 1;
    // The chain stops at its first failure, so errno is still that call's. SO_REUSEADDR lets a
    // restarted server bind while old connections linger in TIME_WAIT, and IPV6_V6ONLY keeps an
    // IPv6 address from taking IPv4 clients too.
    if (listening < 0 || ::setsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        (six && ::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0) ||
        ::bind(listening, reinterpret_cast<sockaddr*>(&address),
               six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in)) != 0 ||
        ::listen(listening, 512) != 0) {
        // Kept before close, which may set errno itself.
        const int error = errno;
        if (listening >= 0) ::close(listening);
        throw Exception("cannot listen on " + options_.address(options_.port) + ": " +
                        std::strerror(error));
    }
    // With port 0 the system picks one, so the number is read back from the socket, not from the
    // options.
    socklen_t size = sizeof address;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size);
    const int port = ntohs(six ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                               : reinterpret_cast<sockaddr_in&>(address).sin_port);

    // The library takes plain C function pointers, which only lambdas without captures turn into.
    // The service therefore travels as cls.
    const auto onRequest = [](void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char*, const char* upload, size_t* size,
                              void** state) {
        return static_cast<MHD_Result>(static_cast<PictureService*>(cls)->handle(
            connection, url, method, upload, size, state));
    };
    // The library's last word on a request. completed deletes it, so the state is cleared lest it
    // point at freed memory.
    const auto onCompleted = [](void* cls, MHD_Connection*, void** state,
                                MHD_RequestTerminationCode how) {
        static_cast<PictureService*>(cls)->completed(static_cast<Request*>(*state),
                                                     static_cast<int>(how));
        *state = nullptr;
    };
    // The library's own words are the server's lines too.
    const auto onLibraryWords = [](void*, const char* format, va_list arguments) {
        // Longer words are cut at 1023 characters; vsnprintf ends them with a null in any case.
        char text[1024];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string words = text;
        while (!words.empty() && (words.back() == '\n' || words.back() == '\r')) words.pop_back();
        say(LogLevel::Warning, "libmicrohttpd: " + words, {{"source", "libmicrohttpd"}});
    };
    const auto onConnection = [](void* cls, MHD_Connection* connection, void**,
                                 MHD_ConnectionNotificationCode what) {
        auto& service = *static_cast<PictureService*>(cls);
        // Only closings matter here, as the gate itself hands the connections in. The daemon runs
        // a moment before gate_ is set, hence the test for null.
        if (what != MHD_CONNECTION_NOTIFY_CLOSED || !service.gate_) return;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        service.gate_->closed(info ? info->client_addr : nullptr);
    };
    // Connections that wait cost a descriptor, not a thread: as many as the system lets.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    // The soft limit goes to the hard one, but not above 16384. It is then read again, as the
    // system may have refused the change.
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 16384);
    ::setrlimit(RLIMIT_NOFILE, &files);
    ::getrlimit(RLIMIT_NOFILE, &files);
    // Half the descriptors are for connections, the rest for decks and other files. A limit of
    // 16384 gives 8192 connections; a limit of 100 gives 50, raised to 64.
    const int connections = static_cast<int>(std::max<rlim_t>(files.rlim_cur / 2, 64));
    // The daemon has no listening socket: its connections come through MHD_add_connection.
    // Suspending must be allowed for convert to park a connection. With four threads, handle runs
    // for several requests at once, so what they share needs a lock or an atomic. The library's
    // own limit lies 16 above the gate's, so the gate's is met first.
    daemon_ = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME |
            MHD_USE_ERROR_LOG | (six ? MHD_USE_IPv6 : 0),
        0, nullptr, nullptr, static_cast<MHD_AccessHandlerCallback>(onRequest), this,
        MHD_OPTION_EXTERNAL_LOGGER, static_cast<MHD_LogCallback>(onLibraryWords), nullptr,
        MHD_OPTION_NOTIFY_COMPLETED, static_cast<MHD_RequestCompletedCallback>(onCompleted), this,
        MHD_OPTION_NOTIFY_CONNECTION, static_cast<MHD_NotifyConnectionCallback>(onConnection), this,
        // Storing a chunk or making a ZIP blocks a thread for a moment: /health has others.
        MHD_OPTION_THREAD_POOL_SIZE, 4u,
        // A client that sends or takes nothing for this long is let go.
        MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_LIMIT,
        static_cast<unsigned>(connections + 16), MHD_OPTION_END);
    // The gate does not exist yet, so nothing else would close the listening socket.
    if (!daemon_) {
        ::close(listening);
        throw Exception("cannot serve HTTP: " + std::string(std::strerror(errno)));
    }
    // With 8192 connections an address gets at most 2048, or perAddress if that is lower. The
    // first function passes a connection to the library; the second hears of requests the gate
    // answered itself.
    gate_ = std::make_unique<ConnectionGate>(
        listening,
        // No address holds more than a quarter of the connections.
        GateLimits{std::min(options_.perAddress, connections / 4), connections,
                   std::chrono::seconds(5)},
        [this](int socket, const sockaddr* from, socklen_t fromSize) {
            return MHD_add_connection(daemon_, socket, from, fromSize) == MHD_YES;
        },
        [this](int status, const std::string& id, const std::string& method,
               const std::string& target) {
            // Such a request never reaches handle or completed, so it is counted and logged here,
            // through a Request made only to carry the log's fields.
            metrics_.answered(status);
            Request refused;
            refused.service = this;
            refused.id = id;
            refused.method = method;
            // The log's path leaves out the query, as the library's url does:
            // "/v1/pictures?filename=a" becomes "/v1/pictures". Without a question mark, find
            // gives npos and the whole target stays.
            refused.path = target.substr(0, target.find('?'));
            refused.status = status;
            refused.kind = status == 429 || status == 503 ? "busy" : "usage";
            log(refused, true);
        });
    // Opened only once gate_ is set, so that the closing of its first connection already finds it.
    gate_->open();
    // Set before the thread starts: watchBodies leaves its loop as soon as it reads false.
    watching_ = true;
    watch_ = std::thread([this] { watchBodies(); });
    return port;
}

// The order matters: the watcher ends first, then the gate stops handing connections to the
// daemon, then the daemon stops. The gate is destroyed last because stopping the daemon closes
// connections, and onConnection still tells the gate of them.
void PictureService::stop() {
    {
        // Changed under the lock the watcher tests it with, so the notice cannot fall between its
        // test and its wait.
        const std::lock_guard lock(uploadsMutex_);
        watching_ = false;
    }
    watchChanged_.notify_all();
    if (watch_.joinable()) watch_.join();
    // The gate hands no more on, and is told of each connection the library closes.
    if (gate_) gate_->stop();
    // The library wants suspended connections resumed before this call, so conversions that hold
    // one must have ended by now.
    if (daemon_) MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    gate_.reset();
}

// Without a token file each request passes.
bool PictureService::authorized(MHD_Connection* connection) const {
    if (!tokens_) return true;
    const char* given =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_AUTHORIZATION);
    // The scheme's name is read without regard to case, as HTTP has it.
    const std::string_view bearer = "bearer ";
    // The prefix is compared first, so the second substr starts within the text: "BEARER abc"
    // hands "abc" to the token file. The token itself keeps its case.
    return given && lowered(std::string(given).substr(0, bearer.size())) == bearer &&
           tokens_->accepts(std::string_view(given).substr(bearer.size()));
}

// Takes over the response, which the caller must not use afterwards. A result of MHD_NO, when it
// could not be queued, makes the library close the connection.
int PictureService::send(Request& request, MHD_Connection* connection, int status,
                         MHD_Response* response) {
    MHD_add_response_header(response, "X-Request-Id", request.id.c_str());
    // One request a connection: each is read by the gate as it came, none hidden after it.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result queued =
        MHD_queue_response(connection, static_cast<unsigned>(status), response);
    // Drops only this reference; a queued response stays alive until the library has sent it.
    MHD_destroy_response(response);
    // From now on handle swallows what still comes of the body and does not convert.
    request.answered = true;
    request.status = status;
    return queued;
}

int PictureService::answer(Request& request, MHD_Connection* connection, int status,
                           const std::string& body, const char* type, const char* location) {
    // Copied, because body is often a temporary that is gone before the library sends it.
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    if (location) MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, location);
    if (status == 401)
        MHD_add_response_header(response, MHD_HTTP_HEADER_WWW_AUTHENTICATE, "Bearer");
    if (status == 405)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, request.allow.c_str());
    if (status == 429 || status == 503)
        MHD_add_response_header(response, MHD_HTTP_HEADER_RETRY_AFTER,
                                std::to_string(queue_.retryAfter()).c_str());
    // Only the body is counted, not the headers.
    request.bytesOut += body.size();
    return send(request, connection, status, response);
}

// The failure's kind decides both the status and the kind's name in the body, so the two cannot
// disagree.
int PictureService::fail(Request& request, MHD_Connection* connection, FailureKind kind,
                         const std::string& reason) {
    return refuse(request, connection, statusOf(kind), reason, std::string(failureKindName(kind)));
}

// Called several times for one request: first with the headers and a null state, then for each
// piece of the body with its size, then with size 0 once the body is in. A connection resumed
// after its conversion comes back with size 0 too, and convert tells the two apart.
int PictureService::handle(MHD_Connection* connection, const char* url, const char* method,
                           const char* upload, std::size_t* size, void** state) {
    auto* request = static_cast<Request*>(*state);
    if (!request) {
        request = new Request;
        *state = request;
        request->service = this;
        request->method = method;
        request->path = url;
        const char* given =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-Request-Id");
        // The client's own id is kept only if it passes fitRequestId; else a new one is made. It
        // returns in the answer's header and in the log.
        const auto fit = given ? fitRequestId(given) : std::nullopt;
        request->id = fit ? *fit : newRequestId();
        return route(*request, connection);
    }
    if (*size > 0) {
        // Zero tells the library that the whole piece was taken; what is left over would be
        // offered again.
        const std::size_t got = *size;
        *size = 0;
        if (request->answered) return MHD_YES;
        return receive(*request, connection, upload, got);
    }
    // Answered mid-body, on its socket: the connection is closed now that the body is in.
    if (request->claimed) return MHD_NO;
    if (request->answered) return MHD_YES;
    return convert(*request, connection);
}

int PictureService::refuse(Request& request, MHD_Connection* connection, int status,
                           const std::string& reason, const std::string& kind) {
    // Kept for the log line, which is written when the request ends.
    request.kind = kind;
    return answer(request, connection, status, errorBody(reason, kind), kJson);
}

int PictureService::unauthorized(Request& request, MHD_Connection* connection) {
    return refuse(request, connection, 401,
                  "this server answers only requests with its bearer token", "unauthorized");
}

// Lets begin turn forms away; the other checks are the same.
int PictureService::beginRaw(Request& request, MHD_Connection* connection) {
    request.rawOnly = true;
    return begin(request, connection);
}

// Judges what the headers alone can tell, so that a refusal costs no reading of the body. The
// upload's place is taken after these checks, and the folder after that. MHD_YES without an answer
// asks the library for the body.
int PictureService::begin(Request& request, MHD_Connection* connection) {
    // Raised before shuttingDown_ is read, so a request that gets past that test is already in the
    // count. forget lowers it again, guided by counted.
    ++active_;
    request.counted = true;
    if (shuttingDown_)
        return fail(request, connection, FailureKind::Stopped, "the server is shutting down");
    if (!authorized(connection)) return unauthorized(request, connection);
    // Too large is told before a byte of the body is read.
    if (const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                         MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        // strtoull reports overflow only through errno, which it does not clear. A length that
        // overflows or has no digits is passed over here; receive counts the real bytes anyway.
        errno = 0;
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(length, &end, 10);
        if (errno == 0 && end != length && bytes > options_.maxUpload)
            return tooLarge(request, connection);
    }
    const char* type =
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    // Lowered for the comparisons only. The boundary is taken from type further down.
    const std::string contentType = lowered(type ? type : "");
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, queryArgument, &request);
    const bool form = contentType.starts_with("multipart/form-data");
    if (contentType.empty()) return fail(request, connection, FailureKind::DeckMissing, kNoDeck);
    if (form && request.rawOnly)
        return fail(request, connection, FailureKind::NotPresentation,
                    "a deck sent to /v1/pictures/raw is the body itself, with a presentation's "
                    "Content-Type: a form goes to /v1/pictures");
    // The type is a hint, as the name is: the converter knows the deck by its content.
    if (!form && !impress::isDeckMediaType(contentType) &&
        !contentType.starts_with("application/octet-stream"))
        return fail(request, connection, FailureKind::NotPresentation,
                    "a deck is sent as multipart/form-data, or raw with a presentation's "
                    "Content-Type, not as " +
                        contentType);
    // A full queue is told before the body is read; the place is taken once it is whole.
    if (queue_.full()) return busy(request, connection);
    // Kept because an answer in mid-body is written straight to the socket, also from the
    // watcher's thread.
    if (const MHD_ConnectionInfo* socket =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD))
        request.socket = socket->connect_fd;
    const MHD_ConnectionInfo* from =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // The key the uploads are counted by. Clients without a known address share the empty one.
    request.address = from ? addressKey(from->client_addr) : std::string();
    // A place taken here is given back by endUpload, whatever becomes of the request.
    switch (beginUpload(request)) {
        case UploadPlace::Taken:
            break;
        case UploadPlace::AllTaken:
            return refuse(request, connection, 429,
                          "as many decks are uploading as this server reads at once (" +
                              std::to_string(mostUploads_) + "): try again later",
                          "busy");
        case UploadPlace::AddressShareTaken:
            return refuse(request, connection, 429,
                          "this address has " + std::to_string(mostUploadsAnAddress()) +
                              " decks uploading, its share of the " + std::to_string(mostUploads_) +
                              " this server reads at once: try again later",
                          "busy");
    }
    // mkdtemp replaces the six X's in place, so the buffer must be writable, and makes the folder
    // for this user alone: "/work" may give "/work/request-a1B2c3".
    char folder[PATH_MAX];
    std::snprintf(folder, sizeof folder, "%s/request-XXXXXX", work_.c_str());
    if (!::mkdtemp(folder))
        return fail(request, connection, FailureKind::Failed,
                    std::string("cannot make the request's folder: ") + std::strerror(errno));
    request.folder = folder;
    if (form) {
        // The boundary as sent: its case counts.
        request.formShape.emplace(boundaryOf(type));
        // Calls formField with pieces of each field as they come, so a deck is never held whole in
        // memory by the parser. The 64 KiB are its buffer.
        request.form = MHD_create_post_processor(connection, 64 * 1024, formField, &request);
        if (!request.form)
            return fail(request, connection, FailureKind::Usage, "the form cannot be read");
        return MHD_YES;
    }
    // A raw body carries no name, so it must have come with the query, read above.
    const auto name = request.fields.find("filename");
    if (name == request.fields.end())
        return fail(request, connection, FailureKind::Usage,
                    "a deck sent raw needs its name: the parameter filename");
    request.openDeck(name->second);
    return MHD_YES;
}

std::string PictureService::tooLargeReason() const {
    return "the request is larger than the " + std::to_string(options_.maxUpload) +
           " bytes this server takes";
}

// For a length told in the headers. Once the body is coming, receive gives the same reason through
// refuseMidBody.
int PictureService::tooLarge(Request& request, MHD_Connection* connection) {
    return refuse(request, connection, 413, tooLargeReason(), "limit-reached");
}

// Tests and counts under one lock, so that two threads cannot both take the last place.
PictureService::UploadPlace PictureService::beginUpload(Request& request) {
    const std::lock_guard lock(uploadsMutex_);
    if (uploads_ >= mostUploads_) return UploadPlace::AllTaken;
    // An address not seen before starts at 0.
    int& ours = uploadsOf_[request.address];
    // Behind a proxy that is every client (--per-address 0) an address says nothing.
    if (options_.perAddress > 0 && ours >= mostUploadsAnAddress())
        return UploadPlace::AddressShareTaken;
    ++ours;
    ++uploads_;
    request.uploading = true;
    // Set before the watcher can see the request, or it might be taken for a stalled one at once.
    request.lastBytes = ticksNow();
    uploading_.insert(&request);
    return UploadPlace::Taken;
}

// Counts a piece against what the uploads may hold together. A piece that would pass the bound is
// not counted at all; one that just reaches it is.
bool PictureService::uploaded(Request& request, std::size_t size) {
    const std::lock_guard lock(uploadsMutex_);
    if (uploadBytes_ + size > mostUploadBytes_) return false;
    uploadBytes_ += size;
    // The request's own share, so that endUpload gives back exactly what it added.
    request.held += size;
    return true;
}

// Runs when the body is in, and again from forget, where it does nothing if uploading is already
// false. It must come before the request is deleted, as the watcher reads through the set's
// pointers.
void PictureService::endUpload(Request& request) {
    if (!request.uploading) return;
    const std::lock_guard lock(uploadsMutex_);
    uploading_.erase(&request);
    --uploads_;
    // An address with nothing uploading leaves the map, which would otherwise grow with each new
    // client.
    if (const auto ours = uploadsOf_.find(request.address);
        ours != uploadsOf_.end() && --ours->second <= 0)
        uploadsOf_.erase(ours);
    uploadBytes_ -= request.held;
    request.held = 0;
    request.uploading = false;
}

// Told twice over: before the body if the queue is full then, and after it if the queue filled up
// meanwhile.
int PictureService::busy(Request& request, MHD_Connection* connection) {
    return refuse(request, connection, 429,
                  "every converter is busy and the queue is full: try again later", "busy");
}

// Checks a piece before it is stored: the total held, the speed, then the size of this body. Each
// refusal here goes over the socket, because the library queues no answer while a body is still
// coming.
int PictureService::receive(Request& request, MHD_Connection*, const char* data, std::size_t size) {
    if (request.claimed) return lingerOn(request, size);
    // Shows the watcher that the body is alive, even if the piece is refused below.
    request.lastBytes = ticksNow();
    if (!uploaded(request, size))
        return refuseMidBody(request, 429,
                             "the decks uploading now hold as much as this server keeps: try "
                             "again later",
                             "busy");
    request.bytesIn += size;
    // The average since the request began. At 10.5 seconds, 4000 bytes make about 381 a second and
    // are refused, while 6000 make about 571 and go on. At 9 seconds both would pass.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - request.begun).count();
    if (seconds > kBodyGraceSeconds &&
        static_cast<double>(request.bytesIn) / seconds < kSlowestBody)
        return refuseMidBody(
            request, 408,
            "the body comes slower than " + std::to_string(int(kSlowestBody)) + " bytes a second",
            "usage");
    // Sent without its length: refused as soon as it is too large.
    if (request.bytesIn > options_.maxUpload)
        return refuseMidBody(request, 413, tooLargeReason(), "limit-reached");
    // formShape sees the same bytes as the library's parser, and convert asks for its verdict once
    // they are in.
    if (request.form) {
        // A form that cannot be read is told once the body is in.
        request.formShape->feed(std::string_view(data, size));
        if (MHD_post_process(request.form, data, size) != MHD_YES)
            request.refuse(FailureKind::Usage, "the form cannot be read as multipart/form-data");
        return MHD_YES;
    }
    // With no deck file open the bytes are dropped, but still taken, so that the client can finish
    // and be answered.
    if (request.deckFd >= 0) request.write(data, size);
    return MHD_YES;
}

// Writes a whole HTTP answer to the socket, past the library. The watcher calls it while holding
// uploadsMutex_, so it must neither take that lock nor wait for the client.
void PictureService::speakMidBody(Request& request, int status, const std::string& reason,
                                  const std::string& kind) {
    // The watcher and a library thread may both find fault at once. The exchange lets the first
    // one speak, and the other returns without a word.
    bool first = false;
    if (!request.claimed.compare_exchange_strong(first, true)) return;
    const std::string text = rawErrorAnswer(status, reason, kind, request.id, queue_.retryAfter());
    // Told before it is sent: once the client has it, it may close, and the request end and
    // be logged in the library's thread at once.
    request.bytesOut += text.size();
    // The kind goes before the status, because completed reads the kind only after it finds a
    // status other than 0.
    request.spokenKind = kind;
    request.spokenStatus = status;
    if (request.socket >= 0) {
        // MSG_NOSIGNAL spares the process a SIGPIPE if the client has left, and MSG_DONTWAIT keeps
        // a slow client from blocking the thread. Shutting down the sending side tells the client
        // the answer is over, while its body can still be read.
        [[maybe_unused]] const auto sent =
            ::send(request.socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(request.socket, SHUT_WR);
    }
}

int PictureService::refuseMidBody(Request& request, int status, const std::string& reason,
                                  const std::string& kind) {
    speakMidBody(request, status, reason, kind);
    return lingerOn(request, 0);
}

// Decides whether to go on dropping the body. The time starts at the first call, which after the
// watcher's refusal is the next piece to come. Exactly 1 MiB is still taken; one byte more gives
// MHD_NO, which closes the connection.
int PictureService::lingerOn(Request& request, std::size_t size) {
    const auto now = std::chrono::steady_clock::now();
    if (!request.lingerUntil) request.lingerUntil = now + kLingering;
    request.lingered += size;
    return now > *request.lingerUntil || request.lingered > kMostLingered ? MHD_NO : MHD_YES;
}

// Looks about once a second, so a silence is found after some 8 to 9 seconds, within the library's
// 10. A request already refused may stay in the set; its claim makes speakMidBody return at once.
void PictureService::watchBodies() {
    std::unique_lock lock(uploadsMutex_);
    while (watching_) {
        // Frees the lock while it waits, so uploads go on. An early wake costs only one more look.
        watchChanged_.wait_for(lock, std::chrono::seconds(1));
        // The moment before which a last byte is too old. The 8 seconds are turned into the
        // clock's own ticks to match lastBytes.
        const std::int64_t stalled =
            ticksNow() - std::chrono::steady_clock::duration(kStalledBody).count();
        // Held under the lock: a request leaves this set before it is deleted.
        for (Request* each : uploading_)
            if (each->lastBytes < stalled)
                speakMidBody(
                    *each, 408,
                    "nothing of the body came for " + std::to_string(kStalledBody.count()) + " s",
                    "usage");
    }
}

// Runs when the body is in and again when the queue has resumed the connection; handed tells
// which. The first run checks the request and hands the deck over, the second answers.
int PictureService::convert(Request& request, MHD_Connection* connection) {
    if (request.handed)
        return request.stream ? answerStream(request, connection)
                              : answerConversion(request, connection);
    // The upload's place goes back before a place in the queue is sought, so a deck that waits
    // does not keep others from uploading.
    endUpload(request);
    if (request.deckFd >= 0) {
        ::close(request.deckFd);
        // Marked closed, as the number may soon belong to another thread's file.
        request.deckFd = -1;
    }
    // Read one way only: what the library's reader passed over refuses the form first.
    if (request.formShape)
        if (const std::string why = request.formShape->refusal(); !why.empty())
            request.refuse(FailureKind::Usage, why);
    // What went wrong while the body came was only noted then. The library can queue the answer
    // now that the body is in.
    if (request.refusal)
        return fail(request, connection, request.refusal->first, request.refusal->second);
    if (request.deckPath.empty())
        return fail(request, connection, FailureKind::DeckMissing, kNoDeck);
    convert::ConvertDeck job;
    try {
        job = deckJob(request, options_);
    } catch (const convert::EUsage& error) {
        return fail(request, connection, FailureKind::Usage, error.what());
    }
    // A video is whole only at its end, when its index is moved before its frames.
    if (!job.options.video.empty() && wantsStream(connection))
        return fail(request, connection, FailureKind::Usage,
                    "a video is answered whole, never streamed: ask for it with a callback to "
                    "wait for it apart");
    // Branches off before a place is taken, as callBack takes its own.
    if (const auto url = request.fields.find("callback"); url != request.fields.end())
        return callBack(request, connection, job, url->second);

    if (!queue_.takePlace()) return busy(request, connection);
    // Lets forget give the place back if the connection ends before answerConversion does.
    request.placed = true;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    // With -1 the queue has no client's socket, as for a callback's job.
    const int client = info ? info->connect_fd : -1;
    // Its thread serves others meanwhile; the queue resumes it once the deck ended, or, for a
    // stream, once its first picture is there.
    request.handed = true;
    // Must come before the job is handed over: the queue may call back from another thread at
    // once, and a resume is meant for a connection already suspended.
    MHD_suspend_connection(connection);
    if (wantsStream(connection)) {
        // Shared by the request and the queue's functions, so a converter can still report to it
        // after the client has left and the request is gone.
        auto stream =
            std::make_shared<PictureStream>(connection, request.deckName, job.options.format);
        request.stream = stream;
        stream->suspended();
        queue_.convert(
            job, client,
            [stream](std::shared_ptr<Conversion> conversion) {
                stream->ended(std::move(conversion));
            },
            [stream](const convert::Pictured& picture) { stream->pictured(picture); });
        return MHD_YES;
    }
    // The plain references hold because a suspended connection is not completed until it is
    // resumed. The conversion is stored first, as the resumed connection may be answered in
    // another thread immediately.
    queue_.convert(job, client, [&request, connection](std::shared_ptr<Conversion> conversion) {
        request.conversion = std::move(conversion);
        MHD_resume_connection(connection);
    });
    return MHD_YES;
}

// Accepts the deck as a job and answers 202 without waiting for it. The target is checked before a
// place is taken, and each failure after that gives the place back. request.placed stays false,
// since the place passes to the job and forget must not return it.
int PictureService::callBack(Request& request, MHD_Connection* connection, convert::ConvertDeck job,
                             const std::string& url) {
    if (!callbacks_)
        return fail(request, connection, FailureKind::Usage,
                    "this server sends no callbacks: it was started without "
                    "--callback-secret-file");
    CallbackTarget target;
    try {
        target = callbackTarget(url, callbacks_->allowList());
    } catch (const convert::EUsage& refused) {
        return fail(request, connection, FailureKind::Usage, refused.what());
    }
    if (!queue_.takePlace()) return busy(request, connection);
    std::string id;
    try {
        id = callbacks_->add(std::move(target), request.deckName, request.folder, job);
    } catch (const Exception& error) {
        queue_.leavePlace();
        return fail(request, connection, FailureKind::Failed, error.what());
    }
    // An empty id means the store of callbacks is full, while an exception means the job could not
    // be kept.
    if (id.empty()) {
        queue_.leavePlace();
        return refuse(request, connection, 429,
                      "as many callbacks wait as this server holds: try again later", "busy");
    }
    request.folder.clear();  // the job's now, with the deck in it
    // Told as it is accepted, whether a converter takes it at once or not.
    const std::string accepted = callbacks_->describe(id).value_or("{}\n");
    handJob(id, job, true);
    return answer(request, connection, MHD_HTTP_ACCEPTED, accepted, kJson,
                  ("/v1/jobs/" + id).c_str());
}

// Hands a job to the queue and gives callbacks_ what convert returns for it. placed says whether a
// place was taken and must be given back at the end.
void PictureService::handJob(const std::string& id, const convert::ConvertDeck& job, bool placed) {
    CallbackJobs& jobs = *callbacks_;
    ConversionQueue& queue = queue_;
    // Captures the queue and the jobs, not the request, which is usually gone when the deck ends.
    // Both must outlive the conversion.
    callbacks_->handed(id, queue_.convert(job, -1, [&jobs, &queue, id, placed](auto conversion) {
        if (placed) queue.leavePlace();
        jobs.ended(id, std::move(conversion));
    }));
}

void PictureService::takeUpJobs() {
    if (!callbacks_) return;
    // Accepted before: handed over whatever the queue's places, which were theirs then.
    for (const auto& [id, job] : callbacks_->takeUp()) handJob(id, job, false);
}

// Called once the stream has a picture or the deck has ended. A deck that ended well without a
// picture is still answered as a stream. The queue's place is kept here, as the deck may still be
// converting; forget returns it.
int PictureService::answerStream(Request& request, MHD_Connection* connection) {
    // A deck that fails before its first picture is answered as any failure is.
    if (!request.stream->begun()) {
        request.conversion = request.stream->conversion();
        if (!request.conversion || request.conversion->failure) {
            // Dropped so that completed treats the request as an ordinary one, with the status
            // answerConversion gives it.
            request.stream.reset();
            return answerConversion(request, connection);
        }
    }
    MHD_Response* response = nullptr;
    try {
        response = request.stream->response(request.bytesOut);
    } catch (const Exception& error) {
        return fail(request, connection, FailureKind::Failed, error.what());
    }
    return send(request, connection, MHD_HTTP_OK, response);
}

// Answers a deck that has ended: with its refusal, its failure, a video or a ZIP.
int PictureService::answerConversion(Request& request, MHD_Connection* connection) {
    const std::shared_ptr<Conversion> conversion = request.conversion;
    if (!conversion) {
        // No conversion means there is nobody to answer. The status serves only the log and the
        // counts, and MHD_NO closes the connection. The place is left to forget.
        request.status = 499;
        request.kind = "client-gone";
        return MHD_NO;
    }
    queue_.leavePlace();
    // Cleared with the place given back, or forget would give it back a second time.
    request.placed = false;
    request.slides = conversion->slides;
    // The server's own refusal, as a full queue's: the deck was never tried.
    if (conversion->waitedTooLong)
        return refuse(request, connection, 503, conversion->failure->reason, "busy");
    // Comes after the test for waiting too long, which carries a failure as well but must be told
    // as 503.
    if (conversion->failure)
        return refuse(request, connection, statusOfDeck(conversion->failure->kind),
                      conversion->failure->reason,
                      std::string(failureKindName(conversion->failure->kind)));

    MHD_Response* response = nullptr;
    try {
        // Both may throw while they build the answer. Nothing is queued by then, so the failure
        // can still be told with its own status.
        response = conversion->video ? videoAnswer(*conversion, request.deckName, request.bytesOut)
                                     : zipAnswer(*conversion, request.deckName, request.bytesOut);
    } catch (const Exception& error) {
        return fail(request, connection, FailureKind::Failed, error.what());
    }
    return send(request, connection, MHD_HTTP_OK, response);
}

// Gives back what the request still holds. Each part has its own mark, so a request refused early
// returns only what it took.
void PictureService::forget(Request& request) {
    if (request.placed) queue_.leavePlace();
    if (request.counted) --active_;
    endUpload(request);
}

// Settles the final status and kind, then counts, logs and deletes. The request is null if the
// connection ended before handle saw it.
void PictureService::completed(Request* request, int how) {
    if (!request) return;
    if (request->stream) request->stream->closed();
    const bool whole = how == MHD_REQUEST_TERMINATED_COMPLETED_OK;
    // The library knows nothing of an answer written to the socket, so its status is put in here,
    // before the tests below.
    if (const int spoken = request->spokenStatus) {
        request->status = spoken;
        request->kind = request->spokenKind;
    }
    if (request->stream) {
        if (const auto conversion = request->stream->conversion()) {
            request->slides = conversion->slides;
            // A stream that ended with an error part failed, whatever its status said.
            if (conversion->failure) request->kind = failureKindName(conversion->failure->kind);
        }
    }
    // Cut before its end: the client left, with what it had been sent.
    if (!whole && request->status == MHD_HTTP_OK) {
        // Only a 200 is turned into 499; a refusal cut short keeps its own status. For a stream
        // the slides become the pictures really sent, not those the deck has.
        request->status = 499;
        request->kind = "client-gone";
        if (request->stream) request->slides = request->stream->picturesSent();
    }
    // Counted as it ended, as it is logged.
    if (request->status != 0) metrics_.answered(request->status);
    // A request that ended with status 0, never answered, is logged though it was not counted.
    log(*request, whole);
    // Made by new in handle and held only through the library's state pointer, so this is its one
    // release.
    delete request;
}

// Writes one JSON line for a request, whether it ended in completed or was refused by the gate.
// The seconds run from the request's making to now.
void PictureService::log(const Request& request, bool whole) const {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - request.begun).count();
    QJsonObject line{
        {"time", QString::fromStdString(utcNow())},
        {"id", QString::fromStdString(request.id)},
        {"method", QString::fromStdString(request.method)},
        {"path", QString::fromStdString(request.path)},
        {"status", request.status},
        {"bytes_in", static_cast<qint64>(request.bytesIn)},
        {"bytes_out", static_cast<qint64>(request.bytesOut.load())},
        {"seconds", seconds},
        {"slides", request.slides},
        {"kind", request.kind.empty() ? QJsonValue(QJsonValue::Null)
                                      : QJsonValue(QString::fromStdString(request.kind))}};
    // Present only when the connection was cut, so its absence means the request ran to its end.
    if (!whole) line.insert("aborted", true);
    sayRequest(line);
}

}  // namespace vistrello::server
