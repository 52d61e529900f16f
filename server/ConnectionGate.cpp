/*
 * Holds each new connection until its request head is whole and acceptable, then hands the socket
 * on with the head still unread. One thread waits in epoll for the listener, the stop event and
 * the waiting sockets: accept() counts and registers a connection, look() judges what has arrived,
 * and answer() and drop() end those refused. Deadlines are kept in a queue beside the map and
 * weeded lazily. The counts outlive the waiting: a connection handed on is released only through
 * closed(), which may come from another thread, so the mutex guards the counts alone.
 */
#include "ConnectionGate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Exceptions.h"
#include "HttpAnswers.h"
#include "RequestHead.h"

namespace vistrello::server {

// The key made at accept and the one made in closed() must be equal, or the address's count never
// comes down. A family other than these two gives the empty key, shared by all such connections.
std::string addressKey(const sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address->sa_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                    sizeof text);
    else if (address->sa_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                    sizeof text);
    return text;
}

ConnectionGate::ConnectionGate(int listening, GateLimits limits, HandOver handOver, Refused refused)
    : listening_(listening),
      limits_(limits),
      handOver_(std::move(handOver)),
      refused_(std::move(refused)) {
    poll_ = ::epoll_create1(EPOLL_CLOEXEC);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (poll_ < 0 || stop_ < 0) {
        // errno is saved before the closes, which may change it. The listener is closed here too,
        // since the destructor does not run for an object whose constructor throws.
        const int error = errno;
        if (poll_ >= 0) ::close(poll_);
        if (stop_ >= 0) ::close(stop_);
        ::close(listening_);
        throw Exception(std::string("cannot wait for connections: ") + std::strerror(error));
    }
    // Both are level-triggered: a connection that accept() leaves in the backlog is reported again
    // at the next wait.
    epoll_event listen{EPOLLIN, {.fd = listening_}}, stop{EPOLLIN, {.fd = stop_}};
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, listening_, &listen);
    ::epoll_ctl(poll_, EPOLL_CTL_ADD, stop_, &stop);
}

void ConnectionGate::open() {
    thread_ = std::thread([this] { run(); });
}

void ConnectionGate::stop() {
    // A second call, such as the destructor's after an explicit stop(), does nothing.
    if (listening_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(stop_, &one, sizeof one);
    // The join comes before waiting_ is touched, because the gate's thread uses it without a lock.
    // For the same reason stop() must not be called from the two callbacks, which run on that
    // thread and would have it join itself.
    if (thread_.joinable()) thread_.join();
    for (const auto& [socket, waiting] : waiting_) ::close(socket);
    waiting_.clear();
    byDeadline_.clear();
    ::close(listening_);
    ::close(stop_);
    ::close(poll_);
    listening_ = -1;
}

void ConnectionGate::run() {
    for (;;) {
        int timeout = -1;  // until the first deadline
        // Rounded up, so that 0.4 ms left waits 1 ms; rounded down it would be 0, and the loop
        // would spin until the deadline. A wait cut at 60 s just goes round once more.
        if (const auto first = nextDeadline())
            timeout = static_cast<int>(std::clamp<long long>(
                std::chrono::ceil<std::chrono::milliseconds>(*first -
                                                             std::chrono::steady_clock::now())
                    .count(),
                0, 60'000));
        epoll_event events[64];
        const int ready = ::epoll_wait(poll_, events, 64, timeout);
        if (ready < 0 && errno != EINTR) return;
        for (int n = 0; n < ready; ++n) {
            const int socket = events[n].data.fd;
            if (socket == stop_) return;
            if (socket == listening_)
                accept();
            else if (waiting_.contains(socket))
                look(socket);
        }
        const auto now = std::chrono::steady_clock::now();
        // The deadline is set at accept and never moved, so a client that sends its head byte by
        // byte gains no time. nextDeadline() has cleared stale pairs, so the front one belongs to
        // a connection still waiting.
        for (auto first = nextDeadline(); first && *first <= now; first = nextDeadline()) {
            const int socket = byDeadline_.front().second;
            byDeadline_.pop_front();
            answer(socket, 408,
                   "the request's head did not come whole within " +
                       std::to_string(limits_.head.count() / 1000) + " s",
                   {});
        }
    }
}

std::optional<std::chrono::steady_clock::time_point> ConnectionGate::nextDeadline() {
    // Those gone meanwhile, and a descriptor taken again by a later connection, are passed.
    while (!byDeadline_.empty()) {
        const auto [deadline, socket] = byDeadline_.front();
        const auto found = waiting_.find(socket);
        // The deadline tells two uses of one descriptor apart. If socket 9 is handed on and its
        // number comes back for a connection due 2 s later, the old pair no longer matches and is
        // removed, while the newer pair stays in its place.
        if (found != waiting_.end() && found->second.deadline == deadline) return deadline;
        byDeadline_.pop_front();
    }
    return std::nullopt;
}

// Takes connections until accept4 fails, so the listener has to be non-blocking: on a blocking one
// the last call would hold up the deadlines and the stop event.
void ConnectionGate::accept() {
    for (;;) {
        Waiting waiting{};
        waiting.size = sizeof waiting.address;
        const int socket = ::accept4(listening_, reinterpret_cast<sockaddr*>(&waiting.address),
                                     &waiting.size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) {
            // Out of descriptors: the others' ends free some; the listener waits till then.
            if (errno == EMFILE || errno == ENFILE)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return;
        }
        waiting.key = addressKey(reinterpret_cast<const sockaddr*>(&waiting.address));
        waiting.deadline = std::chrono::steady_clock::now() + limits_.head;
        bool full = false, crowded = false;
        {
            // Checked and counted under one lock, so that the limits hold while closed() lowers
            // the counts. With a limit of 16, the address's 17th connection finds 16 held and is
            // refused.
            const std::lock_guard lock(mutex_);
            full = total_ >= limits_.total;
            const auto held = perAddress_.find(waiting.key);
            crowded = limits_.perAddress > 0 && held != perAddress_.end() &&
                      held->second >= limits_.perAddress;
            if (!full && !crowded) {
                ++total_;
                ++perAddress_[waiting.key];
                waiting.counted = true;
            }
        }
        if (full || crowded) {
            // answer() ends in drop(), which closes only what it finds in waiting_. Being
            // uncounted, the socket is neither taken out of epoll, where it never was, nor
            // released.
            waiting_.emplace(socket, waiting);  // answered and closed at once, counting nothing
            const std::string reason =
                full ? "the server holds as many connections as it takes: try again later"
                     : "this address holds " + std::to_string(limits_.perAddress) +
                           " connections, as many as one address may";
            answer(socket, full ? 503 : 429, reason, {});
            continue;
        }
        // Edge-triggered because look() leaves the bytes unread: a level-triggered socket with
        // half a head would be reported again without pause.
        epoll_event event{EPOLLIN | EPOLLRDHUP | EPOLLET, {.fd = socket}};
        byDeadline_.emplace_back(waiting.deadline, socket);
        waiting_.emplace(socket, std::move(waiting));
        if (::epoll_ctl(poll_, EPOLL_CTL_ADD, socket, &event) != 0) drop(socket);
    }
}

void ConnectionGate::look(int socket) {
    // Peeked, not read: the library reads the head again, as it came.
    char received[kLongestHead];
    // Each peek starts at the head's first byte, so nothing needs to be kept between calls.
    const ssize_t got = ::recv(socket, received, sizeof received, MSG_PEEK);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) return drop(socket);
    const std::string_view sent(received, static_cast<std::size_t>(got));
    const auto length = headLength(sent);
    if (!length) {
        // A full buffer without the head's end can never show it; a shorter one waits for more, or
        // for its deadline.
        if (sent.size() >= sizeof received)
            answer(socket, 431,
                   "the request's head is longer than " + std::to_string(kLongestHead) + " bytes",
                   sent);
        return;
    }
    const std::string_view head = sent.substr(0, *length);
    if (const auto refusal = headRefusal(head))
        return answer(socket, refusal->status, refusal->reason, head);
    ::epoll_ctl(poll_, EPOLL_CTL_DEL, socket, nullptr);
    // Copied, because the callback gets a pointer to the address and the key is needed after the
    // erase.
    const Waiting waiting = waiting_.at(socket);
    waiting_.erase(socket);  // counted still, until the library closes it
    // On false the count is given back here, so closed() must not be told of that connection too.
    if (!handOver_(socket, reinterpret_cast<const sockaddr*>(&waiting.address), waiting.size))
        release(waiting.key);
}

void ConnectionGate::answer(int socket, int status, const std::string& reason,
                            std::string_view head) {
    // The same id goes into the answer and to refused_, so that the two can be matched.
    const std::string id = newRequestId();
    const std::string text =
        rawErrorAnswer(status, reason, status == 429 || status == 503 ? "busy" : "usage", id);
    [[maybe_unused]] const auto sent =
        ::send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    // What it sent is read away first: closed with bytes unread, the answer would be reset.
    char away[16 * 1024];
    // At most 64 reads of 16 KiB, 1 MiB in all, so that a client that keeps sending cannot hold
    // the gate's only thread.
    for (int n = 0; n < 64 && ::recv(socket, away, sizeof away, MSG_DONTWAIT) > 0; ++n) {
    }
    ::shutdown(socket, SHUT_WR);
    const RequestLine line = requestLine(head);
    refused_(status, id, line.method, line.target);
    drop(socket);
}

void ConnectionGate::drop(int socket) {
    const auto found = waiting_.find(socket);
    if (found == waiting_.end()) return;
    const Waiting waiting = found->second;
    waiting_.erase(found);
    if (waiting.counted) ::epoll_ctl(poll_, EPOLL_CTL_DEL, socket, nullptr);
    ::close(socket);
    if (waiting.counted) release(waiting.key);
}

void ConnectionGate::closed(const sockaddr* address) {
    if (address) release(addressKey(address));
}

void ConnectionGate::release(const std::string& key) {
    const std::lock_guard lock(mutex_);
    if (total_ > 0) --total_;
    // An address that holds nothing more is erased, which keeps the map as small as the set of
    // addresses now connected.
    if (const auto found = perAddress_.find(key);
        found != perAddress_.end() && --found->second <= 0)
        perAddress_.erase(found);
}

}  // namespace vistrello::server
