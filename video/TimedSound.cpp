/*
 * Places recorded sound on a video's time and hands the resulting track on in order. add() queues
 * a block and finish() sets the track's end; both then run place(), which asks the Timeline about
 * each frame in turn. Kept frames and silence for gaps are gathered in out_ and passed to write_
 * in one call, while frames the timeline has not decided on wait in pending_ for a later call. One
 * mutex guards it all.
 */
#include "TimedSound.h"

#include <cmath>

#include "VideoFile.h"

namespace vistrello::video {

namespace {

using Clock = Timeline::Clock;
using Place = Timeline::Place;

// Within this, a block follows on from the one before: the stamps' own jitter is no gap.
constexpr long long kSlack = kSoundRate / 50;

// Multiplies before dividing, so less than a nanosecond is lost: frame 1 gives 20833 ns, frame
// 48000 exactly one second.
Clock::duration framesTime(long long frames) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(frames * 1'000'000'000LL / kSoundRate));
}

}  // namespace

TimedSound::TimedSound(const Timeline& timeline, Write write)
    : timeline_(timeline), write_(std::move(write)) {}

long long TimedSound::positionOf(Clock::duration video) const {
    return std::llround(std::chrono::duration<double>(video).count() * kSoundRate);
}

void TimedSound::add(const std::int16_t* samples, int frames, Clock::time_point first) {
    std::lock_guard lock(mutex_);
    pending_.push_back(
        {first, std::vector<std::int16_t>(samples, samples + frames * kSoundChannels)});
    place(false);
}

void TimedSound::place(bool last) {
    out_.clear();
    const auto room = [&] { return end_ < 0 || written_ < end_; };
    const auto silence = [&](long long frames) {
        if (end_ >= 0) frames = std::min(frames, end_ - written_);
        out_.insert(out_.end(), static_cast<std::size_t>(frames * kSoundChannels), 0);
        written_ += frames;
    };
    while (!pending_.empty()) {
        Block& block = pending_.front();
        const int frames = static_cast<int>(block.samples.size() / kSoundChannels);
        for (; block.done < frames; ++block.done) {
            const auto at = timeline_.at(block.first + framesTime(block.done));
            if (at.place == Place::Undecided) {
                // done stays at this frame, so the next call resumes here; on the last call nobody
                // will decide it any more, and it is dropped.
                if (!last) break;
                continue;
            }
            if (at.place == Place::Cut || !room()) continue;
            const long long position = positionOf(at.video);
            // Played before the track's end so far: heard already; a gap: silence.
            if (position < written_ - kSlack) continue;
            // kSlack is 960 frames, 20 ms: with 48000 written, position 48960 is simply appended,
            // while 48961 gets 961 frames of silence first.
            if (position > written_ + kSlack) silence(position - written_);
            if (!room()) continue;
            const auto* sample =
                &block.samples[static_cast<std::size_t>(block.done) * kSoundChannels];
            out_.insert(out_.end(), sample, sample + kSoundChannels);
            ++written_;
        }
        if (block.done < frames) break;
        pending_.pop_front();
    }
    if (last && end_ >= 0 && written_ < end_) silence(end_ - written_);
    // Called with mutex_ held: a callback that calls back into this object would deadlock.
    if (!out_.empty()) write_(out_.data(), static_cast<int>(out_.size() / kSoundChannels));
}

void TimedSound::finish(Clock::duration length) {
    std::lock_guard lock(mutex_);
    end_ = positionOf(length);
    place(true);
}

long long TimedSound::written() const {
    std::lock_guard lock(mutex_);
    return written_;
}

}  // namespace vistrello::video
