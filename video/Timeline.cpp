/*
 * Turns instants of the steady clock into video time by subtracting the cuts that lie before them.
 * pause() opens a stretch and resume() closes it into cuts_, which stays sorted and free of
 * overlaps because a pause never starts before the last cut's end. The queries rely on that order
 * and walk the list under the same mutex.
 */
#include "Timeline.h"

#include <algorithm>

namespace vistrello::video {

Timeline::Timeline(Clock::time_point start, bool paused) : start_(start) {
    if (paused) pausedFrom_ = start;
}

void Timeline::pause(Clock::time_point from) {
    std::lock_guard lock(mutex_);
    if (pausedFrom_) return;
    // A pause cannot reach back into what was left out already.
    if (!cuts_.empty()) from = std::max(from, cuts_.back().to);
    pausedFrom_ = std::max(from, start_);
}

void Timeline::resume(Clock::time_point at) {
    std::lock_guard lock(mutex_);
    if (!pausedFrom_) return;
    if (at > *pausedFrom_) cuts_.push_back({*pausedFrom_, at});
    pausedFrom_.reset();
}

Timeline::At Timeline::at(Clock::time_point instant) const {
    std::lock_guard lock(mutex_);
    if (instant < start_) return {Place::Cut};
    Clock::duration cut{};
    for (const Cut& each : cuts_) {
        if (instant < each.from) break;
        if (instant < each.to) return {Place::Cut};
        // With the start at 0 and a cut from 2 s to 5 s, the instant 6 s is 3 s into the video.
        cut += each.to - each.from;
    }
    // Only resume() settles these: its instant decides where the cut ends, or that there is none.
    if (pausedFrom_ && instant >= *pausedFrom_) return {Place::Undecided};
    return {Place::Kept, instant - start_ - cut};
}

Timeline::Clock::time_point Timeline::instantOf(Clock::duration video) const {
    std::lock_guard lock(mutex_);
    auto instant = start_ + video;
    for (const Cut& each : cuts_)
        if (instant >= each.from) instant += each.to - each.from;
    if (pausedFrom_) instant = std::min(instant, *pausedFrom_);
    return instant;
}

Timeline::Clock::duration Timeline::reached(Clock::time_point instant) const {
    std::lock_guard lock(mutex_);
    if (instant < start_) return {};
    Clock::duration cut{};
    for (const Cut& each : cuts_) {
        if (instant < each.from) break;
        // Inside a cut the video stands still at the length it had when the cut began.
        if (instant < each.to) return each.from - start_ - cut;
        cut += each.to - each.from;
    }
    if (pausedFrom_ && instant >= *pausedFrom_) instant = *pausedFrom_;
    return instant - start_ - cut;
}

Timeline::Clock::duration Timeline::leftOut() const {
    std::lock_guard lock(mutex_);
    Clock::duration cut{};
    for (const Cut& each : cuts_) cut += each.to - each.from;
    return cut;
}

}  // namespace vistrello::video
