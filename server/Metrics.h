#pragma once

// What the server counts, for /metrics in Prometheus' text format. Safe from any thread.

#include <array>
#include <map>
#include <mutex>
#include <string>

namespace vistrello::server {

// The gauges, read from the queue at the moment of asking.
struct QueueFigures {
    int waiting = 0;  // decks not yet handed to a converter
    int busy = 0;     // converters at work on a deck
    int up = 0;       // converters that take decks
    int uploads = 0;  // decks still coming in, not yet waiting
};

class Metrics {
public:
    void answered(int status);
    // A deck converted or failed (`result`: "ok" or its failure's kind), with its pictures.
    void converted(const std::string& result, int pictures, double seconds);
    void restarted();
    // A callback delivered or dropped (`result`).
    void calledBack(const std::string& result);
    // One request of a callback sent, and what came of it: delivered (a 2xx answer), refused
    // (another status) or unreached (no answer).
    void callbackAttempt(const std::string& result);

    std::string text(const QueueFigures& figures) const;

    // The histogram's upper bounds, in seconds.
    static constexpr std::array<double, 10> kBuckets{0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300};

private:
    mutable std::mutex mutex_;
    std::map<int, long long> requests_;
    std::map<std::string, long long> decks_;
    long long pictures_ = 0;
    long long restarts_ = 0;
    std::map<std::string, long long> callbacks_;
    std::map<std::string, long long> callbackAttempts_;
    std::array<long long, kBuckets.size()> buckets_{};
    long long conversions_ = 0;
    double seconds_ = 0;
};

}  // namespace vistrello::server
