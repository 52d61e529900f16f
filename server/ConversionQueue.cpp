/*
 * Keeps decks from being sent until their clients are told the outcome, between the threads that
 * send them and the pool that converts them. convert() enters a deck in live_ and waiting_; the
 * pool takes it with next() and reports back through counted(), pictured() and ended(). Ending
 * only marks the deck and signals: the watcher thread removes it from live_ and calls its `then`,
 * outside the lock. That thread also watches for clients that hang up and decks that waited too
 * long. wake_ stirs the pool and watched_ the watcher, while mutex_ guards the state they share.
 */
#include "ConversionQueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "Exceptions.h"

namespace vistrello::server {

namespace {

int makeEvent() {
    // Non-blocking, so that drain() returns at once when nothing was signalled.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw Exception(std::string("cannot make an event: ") + std::strerror(errno));
    return fd;
}

void signal(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(event, &one, sizeof one);
}

// Signals add up in the event's counter and one read sets it back to 0: several may be seen as
// one, so whoever wakes must look at the state and not count wakes.
void drain(int event) {
    std::uint64_t count;
    [[maybe_unused]] const auto got = ::read(event, &count, sizeof count);
}

}  // namespace

ConversionQueue::ConversionQueue(std::size_t places, Metrics& metrics,
                                 std::chrono::seconds mostWait)
    : places_(places),
      metrics_(metrics),
      mostWait_(mostWait),
      wake_(makeEvent()),
      watched_(makeEvent()) {
    // Started in the body, when both events exist.
    watcher_ = std::thread([this] { watch(); });
}

ConversionQueue::~ConversionQueue() {
    {
        // The flag is set before the signal, so the watcher finds it when it wakes. The events are
        // closed only after the join, as it may be polling until then. Decks still in live_ go
        // without their `then` being called.
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    signal(watched_);
    watcher_.join();
    ::close(watched_);
    ::close(wake_);
}

// The test and the taking share one lock, so two callers cannot get the last place; an answer from
// full() may be outdated by the time it is used. convert() checks no places, so the bound holds
// only for callers that take one first.
bool ConversionQueue::takePlace() {
    const std::lock_guard lock(mutex_);
    if (taken_ >= places_) return false;
    ++taken_;
    return true;
}

bool ConversionQueue::full() const {
    const std::lock_guard lock(mutex_);
    return taken_ >= places_;
}

void ConversionQueue::leavePlace() {
    const std::lock_guard lock(mutex_);
    if (taken_ > 0) --taken_;
}

std::shared_ptr<const Conversion> ConversionQueue::convert(const convert::ConvertDeck& job,
                                                           int client, Then then, Each each) {
    auto conversion = std::make_shared<Conversion>();
    conversion->job = job;
    {
        const std::lock_guard lock(mutex_);
        // Sent once the converters have stopped: it ends as those at work did.
        if (!closed_) {
            const std::size_t id = nextId_++;
            live_[id] = {conversion,
                         std::chrono::steady_clock::now(),
                         {},
                         client,
                         std::move(then),
                         std::move(each),
                         {}};
            waiting_.push_back(id);
        } else {
            conversion->failure = closedWith_;
            conversion->ended = true;
        }
    }
    if (conversion->ended) {
        then(conversion);
        return conversion;
    }
    signal(wake_);
    // The watcher needs waking too: its current poll includes neither this client's socket nor
    // this deck's time limit.
    signal(watched_);
    return conversion;
}

void ConversionQueue::watch() {
    using namespace std::chrono_literals;
    for (;;) {
        std::vector<pollfd> waits{{watched_, POLLIN, 0}};
        // Kept in step with `waits`: of[n] is the deck of waits[n], and the 0 at the front only
        // fills the place of the watcher's own event.
        std::vector<std::size_t> of{0};  // the deck each client's wait is for
        bool goneOnes = false;
        auto wake = std::chrono::steady_clock::time_point::max();
        {
            const std::lock_guard lock(mutex_);
            if (ending_) return;
            wake = endWaitedTooLong();
            for (const auto& [id, entry] : live_) {
                // A client that hung up is not polled again, since its socket would make every
                // poll return at once.
                if (entry.gone) {
                    goneOnes = true;
                } else if (entry.client >= 0) {
                    waits.push_back({entry.client, POLLRDHUP, 0});
                    of.push_back(id);
                }
            }
        }
        // With such decks about, it looks once a second for the 30 s limit below; without them it
        // waits for an event or for the next deck to run out of time. With 400 ms left to that,
        // the shorter 400 ms wins over the second.
        int timeout = goneOnes ? 1'000 : -1;
        if (wake != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                wake - std::chrono::steady_clock::now());
            const int until = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) continue;
        // Drained before live_ is looked through: a deck that ends after the look leaves the event
        // set, and the next poll returns at once.
        if (waits[0].revents & POLLIN) drain(watched_);
        std::vector<std::pair<Then, std::shared_ptr<Conversion>>> told;
        std::vector<std::size_t> hungUp;
        {
            const std::lock_guard lock(mutex_);
            const auto now = std::chrono::steady_clock::now();
            for (std::size_t n = 1; n < waits.size(); ++n) {
                // The lock was let go during the poll, so the deck is looked up anew. Ids come
                // from a counter, so the one found is the same deck.
                const auto found = live_.find(of[n]);
                if (found != live_.end() && (waits[n].revents & (POLLRDHUP | POLLHUP | POLLERR))) {
                    found->second.gone = now;
                    hungUp.push_back(of[n]);
                }
            }
            // A withdrawn deck's converter is ended on the pool's thread; the deck ends then,
            // or its client is told nothing after a while.
            for (auto each = live_.begin(); each != live_.end();) {
                Entry& entry = each->second;
                // A deck whose client is gone passes a null conversion to `then`, whether it ended
                // or ran out its 30 s. In the second case the converter may still report on it;
                // those calls no longer find the id and do nothing.
                if (entry.conversion->ended || (entry.gone && now - *entry.gone > 30s)) {
                    told.emplace_back(std::move(entry.then),
                                      entry.gone ? nullptr : entry.conversion);
                    each = live_.erase(each);
                } else {
                    ++each;
                }
            }
        }
        // withdraw() takes the lock itself, so it has to come after the block. The callbacks run
        // here without the lock too, so they may use the queue, but a slow one delays all that
        // this thread watches.
        for (const std::size_t id : hungUp) withdraw(id);
        for (auto& [then, conversion] : told) then(conversion);
    }
}

// Called with mutex_ held. Gives the moment the next waiting deck runs out of time, or the maximum
// when there is none: with a limit of 60 s, a deck queued 45 s ago gives 15 s from now. A limit of
// 0 means none.
std::chrono::steady_clock::time_point ConversionQueue::endWaitedTooLong() {
    auto next = std::chrono::steady_clock::time_point::max();
    if (mostWait_.count() == 0) return next;
    const auto now = std::chrono::steady_clock::now();
    for (auto id = waiting_.begin(); id != waiting_.end();) {
        // at() relies on waiting ids being in live_: convert() enters both under one lock, and the
        // code that ends a waiting deck also takes it out of waiting_.
        Entry& entry = live_.at(*id);
        if (now - entry.queued < mostWait_) {
            next = std::min(next, entry.queued + mostWait_);
            ++id;
            continue;
        }
        entry.conversion->failure = convert::Failure{
            FailureKind::Stopped, "no converter was free for it within " +
                                      std::to_string(mostWait_.count()) + " s: try again later"};
        entry.conversion->waitedTooLong = true;
        // This signals watched_, so the poll that follows returns at once and the client is told
        // in the same round.
        finish(entry);
        id = waiting_.erase(id);
    }
    return next;
}

// A deck still waiting is ended here, as no converter knows of it. One at work is only noted for
// the pool, and ends when the pool reports it through ended(). An unknown or already ended deck is
// left as it is.
void ConversionQueue::withdraw(std::size_t id) {
    {
        const std::lock_guard lock(mutex_);
        const auto entry = live_.find(id);
        if (entry == live_.end() || entry->second.conversion->ended) return;
        if (const auto place = std::find(waiting_.begin(), waiting_.end(), id);
            place != waiting_.end()) {
            waiting_.erase(place);
            entry->second.conversion->failure =
                convert::Failure{FailureKind::Stopped, "it was withdrawn"};
            finish(entry->second);
            return;
        }
        withdrawn_.push_back(id);
    }
    signal(wake_);
}

// Decks that had already ended keep their result. closed_ stays set, so that later decks fail with
// this same failure and do not wait for converters that will not come.
void ConversionQueue::endAll(const convert::Failure& failure) {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    closedWith_ = failure;
    waiting_.clear();
    for (auto& [id, entry] : live_)
        if (!entry.conversion->ended) {
            entry.conversion->failure = failure;
            finish(entry);
        }
}

// Called with mutex_ held, and after the failure is set. The entry stays in live_, since its
// `then` must run without the lock; the watcher takes it from there.
void ConversionQueue::finish(Entry& entry) {
    entry.conversion->ended = true;
    signal(watched_);
}

QueueFigures ConversionQueue::figures() const {
    const std::lock_guard lock(mutex_);
    QueueFigures figures;
    figures.waiting = static_cast<int>(waiting_.size());
    figures.busy = static_cast<int>(std::count_if(live_.begin(), live_.end(), [](const auto& each) {
        return each.second.conversion->atWork && !each.second.conversion->ended;
    }));
    figures.up = up_;
    return figures;
}

int ConversionQueue::retryAfter() const {
    const std::lock_guard lock(mutex_);
    // Rounded up and kept within 1 to 300 s: an average of 12.3 s gives 13.
    return std::clamp(static_cast<int>(std::ceil(averageSeconds_)), 1, 300);
}

// One wake may stand for several decks and for withdrawals as well, and the drain clears it for
// both. After a wake the pool therefore has to look at withdrawn() too, and ask again while
// waiting() is true.
std::optional<std::pair<std::size_t, convert::ConvertDeck>> ConversionQueue::next() {
    drain(wake_);
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    const std::size_t id = waiting_.front();
    waiting_.pop_front();
    Entry& entry = live_.at(id);
    entry.conversion->atWork = true;
    entry.handed = std::chrono::steady_clock::now();
    // The job is returned as a copy, as the watcher may remove the entry while the converter is
    // still at work.
    return std::pair{id, entry.conversion->job};
}

bool ConversionQueue::waiting() const {
    const std::lock_guard lock(mutex_);
    return !waiting_.empty();
}

std::vector<std::size_t> ConversionQueue::withdrawn() {
    drain(wake_);
    const std::lock_guard lock(mutex_);
    return std::exchange(withdrawn_, {});
}

// Nothing to note: next() has already marked the deck as at work and taken the time.
void ConversionQueue::started(std::size_t, int) {}

void ConversionQueue::counted(std::size_t deck, int, const convert::Counted& count) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end()) {
        entry->second.conversion->slides = count.slides;
        entry->second.conversion->links = count.links;
        entry->second.conversion->warnings = count.warnings;
        entry->second.conversion->hidden = count.hidden;
    }
}

void ConversionQueue::pictured(std::size_t deck, int, const convert::Pictured& picture) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end()) {
        entry->second.conversion->pictures.push_back(picture);
        // Runs on the reporting thread with mutex_ held, so it must be short and must not wait for
        // anything that needs the queue.
        if (entry->second.each) entry->second.each(picture);
    }
}

void ConversionQueue::recording(std::size_t deck, int, const convert::Recording& video) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end()) {
        entry->second.conversion->recordedSeconds = video.seconds;
        entry->second.conversion->expectedSeconds = video.expected;
    }
}

void ConversionQueue::recorded(std::size_t deck, int, const convert::Recorded& video) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end())
        entry->second.conversion->video = video;
}

void ConversionQueue::ended(std::size_t deck, const std::optional<convert::Failure>& failure) {
    const std::lock_guard lock(mutex_);
    const auto found = live_.find(deck);
    // The first end counts: a report that comes after endAll() changes neither the result nor the
    // metrics.
    if (found == live_.end() || found->second.conversion->ended) return;
    Conversion& conversion = *found->second.conversion;
    conversion.failure = failure;
    // Counted from the hand-over to a converter, so the time spent waiting is not in it.
    conversion.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - found->second.handed)
            .count();
    // A stopped deck says nothing about how long a conversion takes, so it stays out of the
    // metrics and the average; other failures count.
    if (!failure || failure->kind != FailureKind::Stopped) {
        metrics_.converted(failure ? std::string(failureKindName(failure->kind)) : "ok",
                           static_cast<int>(conversion.pictures.size()), conversion.seconds);
        // A moving average that leans to the past: at 10 s, a conversion of 20 s brings it to 12
        // s. retryAfter() answers from it.
        averageSeconds_ = 0.8 * averageSeconds_ + 0.2 * conversion.seconds;
    }
    finish(found->second);
}

void ConversionQueue::convertersUp(int up) {
    const std::lock_guard lock(mutex_);
    up_ = up;
}

}  // namespace vistrello::server
