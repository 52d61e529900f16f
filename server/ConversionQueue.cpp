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
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw Exception(std::string("cannot make an event: ") + std::strerror(errno));
    return fd;
}

void signal(int event) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto wrote = ::write(event, &one, sizeof one);
}

void drain(int event) {
    std::uint64_t count;
    [[maybe_unused]] const auto got = ::read(event, &count, sizeof count);
}

}  // namespace

ConversionQueue::ConversionQueue(std::size_t places, Metrics& metrics)
    : places_(places), metrics_(metrics), wake_(makeEvent()) {}

ConversionQueue::~ConversionQueue() {
    for (auto& [id, entry] : live_) ::close(entry.done);
    ::close(wake_);
}

bool ConversionQueue::takePlace() {
    const std::lock_guard lock(mutex_);
    if (taken_ >= places_) return false;
    ++taken_;
    return true;
}

void ConversionQueue::leavePlace() {
    const std::lock_guard lock(mutex_);
    if (taken_ > 0) --taken_;
}

std::optional<std::pair<std::size_t, int>> ConversionQueue::handOver(
    const std::shared_ptr<Conversion>& conversion) {
    const int done = makeEvent();
    std::size_t id;
    {
        const std::lock_guard lock(mutex_);
        // Sent once the converters have stopped: it ends as those at work did.
        if (closed_) {
            ::close(done);
            conversion->failure = closedWith_;
            conversion->ended = true;
            return std::nullopt;
        }
        id = nextId_++;
        live_[id] = {conversion, done, {}, false};
        waiting_.push_back(id);
    }
    signal(wake_);
    return std::pair{id, done};
}

std::shared_ptr<Conversion> ConversionQueue::convert(const convert::ConvertDeck& job, int client) {
    auto conversion = std::make_shared<Conversion>();
    conversion->job = job;
    const auto handed = handOver(conversion);
    if (!handed) return conversion;
    const auto [id, done] = *handed;
    bool gone = false;
    for (;;) {
        pollfd waits[2] = {{done, POLLIN, 0}, {client, POLLRDHUP, 0}};
        if (::poll(waits, client >= 0 ? 2 : 1, -1) < 0 && errno != EINTR) break;
        if (waits[0].revents & POLLIN) break;
        if (waits[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
            gone = true;
            withdraw(id);
            // Its converter is ended on the pool's thread; the deck ends then.
            ::poll(waits, 1, 30'000);
            break;
        }
    }
    const std::lock_guard lock(mutex_);
    ::close(done);
    live_.erase(id);
    return gone ? nullptr : conversion;
}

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

void ConversionQueue::finish(Entry& entry) {
    entry.conversion->ended = true;
    signal(entry.done);
}

QueueFigures ConversionQueue::figures() const {
    const std::lock_guard lock(mutex_);
    QueueFigures figures;
    figures.waiting = static_cast<int>(waiting_.size());
    figures.busy = static_cast<int>(std::count_if(live_.begin(), live_.end(), [](const auto& each) {
        return each.second.atWork && !each.second.conversion->ended;
    }));
    figures.up = up_;
    return figures;
}

int ConversionQueue::retryAfter() const {
    const std::lock_guard lock(mutex_);
    return std::clamp(static_cast<int>(std::ceil(averageSeconds_)), 1, 300);
}

std::optional<std::pair<std::size_t, convert::ConvertDeck>> ConversionQueue::next() {
    drain(wake_);
    const std::lock_guard lock(mutex_);
    if (waiting_.empty()) return std::nullopt;
    const std::size_t id = waiting_.front();
    waiting_.pop_front();
    Entry& entry = live_.at(id);
    entry.atWork = true;
    entry.handed = std::chrono::steady_clock::now();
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

void ConversionQueue::started(std::size_t, int) {}

void ConversionQueue::counted(std::size_t deck, int, const convert::Counted& count) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end()) {
        entry->second.conversion->slides = count.slides;
        entry->second.conversion->links = count.links;
    }
}

void ConversionQueue::pictured(std::size_t deck, int, const convert::Pictured& picture) {
    const std::lock_guard lock(mutex_);
    if (const auto entry = live_.find(deck); entry != live_.end())
        entry->second.conversion->pictures.push_back(picture);
}

void ConversionQueue::ended(std::size_t deck, const std::optional<convert::Failure>& failure) {
    const std::lock_guard lock(mutex_);
    const auto found = live_.find(deck);
    if (found == live_.end() || found->second.conversion->ended) return;
    Conversion& conversion = *found->second.conversion;
    conversion.failure = failure;
    conversion.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - found->second.handed)
            .count();
    if (!failure || failure->kind != FailureKind::Stopped) {
        metrics_.converted(failure ? std::string(failureKindName(failure->kind)) : "ok",
                           static_cast<int>(conversion.pictures.size()), conversion.seconds);
        averageSeconds_ = 0.8 * averageSeconds_ + 0.2 * conversion.seconds;
    }
    finish(found->second);
}

void ConversionQueue::convertersUp(int up) {
    const std::lock_guard lock(mutex_);
    up_ = up;
}

}  // namespace vistrello::server
