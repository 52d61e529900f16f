#pragma once

// Between the requests and the converters: each request's deck waits here for a converter,
// the pool's thread takes it, and the queue's own thread tells the request when it ended,
// or withdraws it when its client hung up. A request takes a place once its deck is whole.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "ConverterPool.h"
#include "Metrics.h"

namespace vistrello::server {

// One deck, from the request that sent it to its answer.
struct Conversion {
    convert::ConvertDeck job;
    int slides = 0;
    int links = 0;
    std::string warnings;  // a line each
    std::string hidden;    // the slides the deck hides, "2,5"
    std::vector<convert::Pictured> pictures;
    std::optional<convert::Recorded> video;  // in place of pictures, when one was asked
    std::optional<convert::Failure> failure;
    double seconds = 0;  // from handed to a converter to its end
    bool ended = false;
    std::atomic<bool> atWork = false;  // a converter took it
    // A video's seconds recorded so far, of the show's as the deck gives it, once it is
    // recorded.
    std::atomic<double> recordedSeconds = 0, expectedSeconds = -1;
    bool waitedTooLong = false;  // no converter took it within the queue's bound
};

class ConversionQueue : public convert::DeckSource, public convert::ConversionSink {
public:
    // `places`: requests that may hold a deck at once, at work or waiting; `mostWait`: how long
    // a deck may wait for a converter before it ends unconverted (0: as long as it takes).
    ConversionQueue(std::size_t places, Metrics& metrics,
                    std::chrono::seconds mostWait = std::chrono::seconds(0));
    ~ConversionQueue() override;
    ConversionQueue(const ConversionQueue&) = delete;
    ConversionQueue& operator=(const ConversionQueue&) = delete;

    // A place for one more request; false when all are taken.
    bool takePlace();
    void leavePlace();
    bool full() const;

    // Hands the deck over; `then` is told once it ended, on the queue's thread (at once
    // when the converters have stopped), or with nothing when `client` (its socket, if any)
    // hung up first: the deck is then withdrawn and nothing of it kept.
    // `each`, if any, is told each picture as it is written, on the pool's thread.
    using Then = std::function<void(std::shared_ptr<Conversion>)>;
    using Each = std::function<void(const convert::Pictured&)>;
    // Returns the deck's conversion, to be read while it runs.
    std::shared_ptr<const Conversion> convert(const convert::ConvertDeck& job, int client,
                                              Then then, Each each = {});

    // Every deck not ended ends with `failure`, and so does every one sent from now on:
    // once the pool has stopped.
    void endAll(const convert::Failure& failure);

    QueueFigures figures() const;
    // Seconds a refused client should wait: about one deck's time.
    int retryAfter() const;

    // The pool's side, on its thread.
    std::size_t expected() const override { return static_cast<std::size_t>(-1); }
    std::optional<std::pair<std::size_t, convert::ConvertDeck>> next() override;
    bool waiting() const override;
    bool closed() const override { return false; }
    std::vector<std::size_t> withdrawn() override;
    int changed() const override { return wake_; }
    void started(std::size_t deck, int converter) override;
    void counted(std::size_t deck, int converter, const convert::Counted& count) override;
    void recording(std::size_t deck, int converter, const convert::Recording& video) override;
    void pictured(std::size_t deck, int converter, const convert::Pictured& picture) override;
    void recorded(std::size_t deck, int converter, const convert::Recorded& video) override;
    void ended(std::size_t deck, const std::optional<convert::Failure>& failure) override;
    void convertersUp(int up) override;
    void restarted() override { metrics_.restarted(); }
    void failedStarts(int inARow) override { failedStarts_ = inARow; }
    // Converters in a row that could not take a deck.
    int failedStartsInARow() const { return failedStarts_; }

private:
    struct Entry {
        std::shared_ptr<Conversion> conversion;
        std::chrono::steady_clock::time_point queued;
        std::chrono::steady_clock::time_point handed;
        int client = -1;
        Then then;
        Each each;
        std::optional<std::chrono::steady_clock::time_point> gone;  // when its client hung up
    };
    void finish(Entry& entry);  // with the lock held; the queue's thread tells it
    void withdraw(std::size_t id);
    void watch();  // the queue's thread: ends told, clients gone

    // With the lock held: the decks that waited too long end so; when the next one will.
    std::chrono::steady_clock::time_point endWaitedTooLong();

    const std::size_t places_;
    Metrics& metrics_;
    const std::chrono::seconds mostWait_;
    int wake_ = -1;  // an eventfd: decks came or went
    mutable std::mutex mutex_;
    std::size_t taken_ = 0;
    std::size_t nextId_ = 0;
    std::map<std::size_t, Entry> live_;
    std::deque<std::size_t> waiting_;
    std::vector<std::size_t> withdrawn_;
    int up_ = 0;
    std::atomic<int> failedStarts_ = 0;
    bool closed_ = false;
    convert::Failure closedWith_;
    double averageSeconds_ = 5;
    int watched_ = -1;  // an eventfd: a deck came or ended, or the queue ends
    bool ending_ = false;
    std::thread watcher_;
};

}  // namespace vistrello::server
