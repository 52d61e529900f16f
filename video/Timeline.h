#pragma once

// The video's own time over the monotonic clock that frames and sound samples are stamped
// with. It is paused where the show only readies what comes next (before its first slide,
// between a slide's end and the next one's begin), and those stretches are left out: each
// slide lasts in the video as long as the deck gives it, whatever the office took.

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace vistrello::video {

class Timeline {
public:
    using Clock = std::chrono::steady_clock;
    enum class Place { Kept, Cut, Undecided };
    struct At {
        Place place;
        Clock::duration video{};  // where a kept instant is in the video
    };

    // The video begins at `start`, or, where `paused`, once resume() says where.
    explicit Timeline(Clock::time_point start, bool paused = false);

    // From `from` on nothing is kept until resume(); a pause already begun stays as it is.
    void pause(Clock::time_point from);
    // Kept again from `at`; at or before the pause's start, nothing was left out.
    void resume(Clock::time_point at);

    At at(Clock::time_point instant) const;
    // The instant the video reaches `video`; past an open pause's start, that start.
    Clock::time_point instantOf(Clock::duration video) const;
    // How long the video is by `instant`: a paused or left-out one adds nothing.
    Clock::duration reached(Clock::time_point instant) const;
    // All that has been left out, the time before the video's begin included.
    Clock::duration leftOut() const;

private:
    struct Cut {
        Clock::time_point from, to;
    };
    mutable std::mutex mutex_;
    const Clock::time_point start_;
    std::vector<Cut> cuts_;  // closed, in order
    std::optional<Clock::time_point> pausedFrom_;
};

}  // namespace vistrello::video
