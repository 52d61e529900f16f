#pragma once

// Every connection comes in here before the HTTP library sees it, on one thread of its own:
// its request head must come whole within a few seconds and be read one way only, and no
// address holds more than its share of the connections. What passes is handed on.

#include <sys/socket.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vistrello::server {

struct GateLimits {
    int perAddress = 16;  // 0: no limit
    int total = 1000;
    std::chrono::milliseconds head = std::chrono::seconds(5);
};

class ConnectionGate {
public:
    // `handOver` takes a connection whose head passed, and closes it when done;
    // `refused` is told of each one answered here: its status, the answer's request id and
    // the head's request line.
    using HandOver = std::function<bool(int socket, const sockaddr* address, socklen_t size)>;
    using Refused = std::function<void(int status, const std::string& id, const std::string& method,
                                       const std::string& target)>;
    // Takes `listening`, a bound and listening socket.
    ConnectionGate(int listening, GateLimits limits, HandOver handOver, Refused refused);
    // Its thread starts taking connections.
    void open();
    ~ConnectionGate() { stop(); }
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // Takes no more connections; those it holds are closed. What it handed on stays counted
    // until told closed.
    void stop();
    // A connection handed on has ended: its address holds one less.
    void closed(const sockaddr* address);

private:
    struct Waiting {
        sockaddr_storage address;
        socklen_t size;
        std::string key;
        std::chrono::steady_clock::time_point deadline;
        bool counted = false;  // among the total and its address's
    };
    void run();
    void accept();
    void look(int socket);  // at what a waiting connection sent so far
    void answer(int socket, int status, const std::string& reason, std::string_view head);
    void drop(int socket);  // a waiting one, closed
    void release(const std::string& key);

    int listening_;  // -1 once stopped
    const GateLimits limits_;
    const HandOver handOver_;
    const Refused refused_;
    int poll_ = -1;  // epoll
    int stop_ = -1;  // an eventfd
    // The first deadline of those still waiting.
    std::optional<std::chrono::steady_clock::time_point> nextDeadline();

    std::map<int, Waiting> waiting_;  // the gate's thread's own
    // In the order they came, which is their deadlines' (one head time for all).
    std::deque<std::pair<std::chrono::steady_clock::time_point, int>> byDeadline_;
    std::mutex mutex_;  // for the counts
    std::map<std::string, int> perAddress_;
    int total_ = 0;
    std::thread thread_;
};

// An address as the limit counts it: its host, without its port.
std::string addressKey(const sockaddr* address);

}  // namespace vistrello::server
