#pragma once

// The show's sound placed on the video's timeline by the instants it was played: what was
// played where the timeline leaves time out is left out with it, a gap is silence, and the
// track ends where the video does.

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "Timeline.h"

namespace vistrello::video {

class TimedSound {
public:
    // Gets the track's samples, interleaved stereo at 48 kHz, in order.
    using Write = std::function<void(const std::int16_t* samples, int frames)>;

    TimedSound(const Timeline& timeline, Write write);

    // A block of interleaved stereo samples, the first played at `first`.
    void add(const std::int16_t* samples, int frames, Timeline::Clock::time_point first);
    // Writes what the timeline keeps, then silence or nothing more: the track is `length`.
    void finish(Timeline::Clock::duration length);
    long long written() const;

private:
    struct Block {
        Timeline::Clock::time_point first;
        std::vector<std::int16_t> samples;
        int done = 0;  // frames of it placed or left out
    };
    void place(bool last);
    long long positionOf(Timeline::Clock::duration video) const;

    const Timeline& timeline_;
    const Write write_;
    mutable std::mutex mutex_;
    std::deque<Block> pending_;
    std::vector<std::int16_t> out_;
    long long written_ = 0;  // frames of the track
    long long end_ = -1;     // frames the track ends at, once known
};

}  // namespace vistrello::video
