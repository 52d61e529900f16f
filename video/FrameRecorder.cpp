#include "FrameRecorder.h"

#include <algorithm>

namespace vistrello::video {

namespace {

// Frames between the copy and the encoder: enough for a slow moment, bounded in memory (a
// 4K frame is 33 MB, and the encoder holds a few more of its own).
constexpr std::size_t kQueued = 8;
constexpr qsizetype kQueuedBytes = 96 << 20;
// Copies held while paused: the show's word that it goes on comes that soon after it does.
constexpr std::size_t kHeld = 4;

using Clock = FrameRecorder::Clock;

}  // namespace

FrameRecorder::FrameRecorder(int fps, const Timeline& timeline, Copy copy, Encode encode)
    : fps_(fps), timeline_(timeline), copy_(std::move(copy)), encode_(std::move(encode)) {
    copier_ = std::thread([this] { copying(); });
    encoder_ = std::thread([this] { encoding(); });
}

FrameRecorder::~FrameRecorder() {
    try {
        stop();
    } catch (...) {
    }
}

long long FrameRecorder::frameOf(Clock::duration video) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(video).count() * fps_ /
           1'000'000'000LL;
}

Clock::duration FrameRecorder::timeOf(long long frame) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::nanoseconds(frame * 1'000'000'000LL / fps_));
}

// A full queue holds the copy back: its frames come later, and repeat.
bool FrameRecorder::give(const QImage& frame, long long times) {
    std::unique_lock lock(mutex_);
    const std::size_t most = static_cast<std::size_t>(
        std::clamp<qsizetype>(kQueuedBytes / std::max<qsizetype>(frame.sizeInBytes(), 1), 2,
                              kQueued));
    changed_.wait(lock, [&] { return queue_.size() < most || failure_; });
    if (failure_) return false;
    queue_.push_back({frame, static_cast<int>(times)});
    changed_.notify_all();
    return true;
}

void FrameRecorder::copying() {
    using Place = Timeline::Place;
    const auto period = timeOf(1);
    long long next = 0;  // the frame the next copy is
    QImage last;
    std::deque<Held> held;  // copies taken while the timeline was undecided
    auto cadence = Clock::now();
    try {
        for (;;) {
            // Resumed: each frame due by the last held copy is the copy taken nearest its
            // instant; those taken in what was left out go, and so do those no frame needs.
            while (!held.empty()) {
                const Place front = timeline_.at(held.front().at).place;
                if (front == Place::Undecided) break;
                const auto due = timeline_.instantOf(timeOf(next));
                if (front == Place::Cut || timeline_.at(due).place != Place::Kept ||
                    due > held.back().at + period / 2) {
                    held.pop_front();
                    continue;
                }
                std::size_t nearest = 0;
                for (std::size_t each = 1; each < held.size(); ++each)
                    if (std::chrono::abs(held[each].at - due) <
                        std::chrono::abs(held[nearest].at - due))
                        nearest = each;
                held.erase(held.begin(), held.begin() + static_cast<long>(nearest));
                last = held.front().frame;
                if (!give(last, 1)) return finishCopying();
                ++next;
            }
            auto due = timeline_.instantOf(timeOf(next));
            if (timeline_.at(due).place != Place::Kept) due = std::max(due, cadence);
            {
                std::unique_lock lock(mutex_);
                changed_.wait_until(lock, due, [&] { return stopping_ || failure_; });
                if (failure_) break;
                // Every frame up to the end is taken.
                if (stopping_ && due > end_) break;
            }
            const auto copying = Clock::now();
            QImage frame = copy_();
            const auto copied = Clock::now();
            copySeconds_ += std::chrono::duration<double>(copied - copying).count();
            cadence = copying + period;
            const auto at = timeline_.at(copying);
            if (at.place != Place::Kept) {
                // Frames due before the pause or the cut that no copy came in time for: the
                // frame before them, again.
                long long late = 0;
                for (;; ++late) {
                    const auto dueLate = timeline_.instantOf(timeOf(next + late));
                    if (dueLate >= copying || timeline_.at(dueLate).place != Place::Kept) break;
                }
                if (late > 0) {
                    if (last.isNull()) last = frame;
                    {
                        std::lock_guard lock(mutex_);
                        repeated_ += late;
                    }
                    if (!give(last, late)) break;
                    next += late;
                }
            }
            if (at.place == Place::Cut) continue;
            // While undecided, and just after: the frames due by now are chosen among them.
            if (at.place == Place::Undecided || !held.empty()) {
                held.push_back({copying, std::move(frame)});
                if (held.size() > kHeld) held.pop_front();
                continue;
            }
            // The copy is of the first instant due after it was taken; those it came too late
            // for are the frame before it again.
            const auto after = timeline_.at(copied);
            const long long now =
                std::max(next, after.place == Place::Kept ? frameOf(after.video) : next);
            if (!last.isNull() && now > next) {
                {
                    std::lock_guard lock(mutex_);
                    repeated_ += now - next;
                }
                if (!give(last, now - next)) break;
            }
            last = frame;
            if (!give(frame, 1)) break;
            next = now + 1;
        }
    } catch (...) {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
    }
    finishCopying();
}

void FrameRecorder::finishCopying() {
    std::lock_guard lock(mutex_);
    copied_ = true;
    changed_.notify_all();
}

void FrameRecorder::encoding() {
    for (;;) {
        Taken taken;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return !queue_.empty() || copied_ || failure_; });
            if (failure_ || queue_.empty()) return;
            taken = std::move(queue_.front());
            queue_.pop_front();
            changed_.notify_all();
        }
        try {
            const auto encoding = Clock::now();
            encode_(taken.frame, taken.times);
            encodeSeconds_ += std::chrono::duration<double>(Clock::now() - encoding).count();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) failure_ = std::current_exception();
            changed_.notify_all();
            return;
        }
        std::lock_guard lock(mutex_);
        frames_ += taken.times;
    }
}

void FrameRecorder::stop() {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            stopping_ = true;
            end_ = Clock::now();
        }
        changed_.notify_all();
    }
    // The copy says it is done as it ends; the encoding then takes what is left.
    if (copier_.joinable()) copier_.join();
    if (encoder_.joinable()) encoder_.join();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

bool FrameRecorder::failed() {
    std::lock_guard lock(mutex_);
    return failure_ != nullptr;
}

}  // namespace vistrello::video
