#include "FrameRecorder.h"

#include <algorithm>

namespace vistrello::video {

namespace {

// Frames between the copy and the encoder: enough for a slow moment, bounded in memory.
constexpr std::size_t kQueued = 8;

}  // namespace

FrameRecorder::FrameRecorder(int fps, Copy copy, Encode encode)
    : fps_(fps), copy_(std::move(copy)), encode_(std::move(encode)), start_(Clock::now()) {
    copier_ = std::thread([this] { copying(); });
    encoder_ = std::thread([this] { encoding(); });
}

FrameRecorder::~FrameRecorder() {
    try {
        stop();
    } catch (...) {
    }
}

long long FrameRecorder::frameAt(Clock::time_point instant) const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(instant - start_).count() * fps_ /
           1'000'000'000LL;
}

void FrameRecorder::copying() {
    long long next = 0;  // the frame the next copy is
    QImage last;
    const auto give = [&](const QImage& frame, long long times) {
        std::unique_lock lock(mutex_);
        // A full queue holds the copy back: its frames come later, and repeat.
        changed_.wait(lock, [&] { return queue_.size() < kQueued || failure_; });
        if (failure_) return false;
        queue_.push_back({frame, static_cast<int>(times)});
        changed_.notify_all();
        return true;
    };
    try {
        for (;;) {
            const auto due = start_ + std::chrono::nanoseconds(next * 1'000'000'000LL / fps_);
            {
                std::unique_lock lock(mutex_);
                changed_.wait_until(lock, due, [&] { return stopping_ || failure_; });
                if (failure_) break;
                // Every frame up to the end is taken.
                if (stopping_ && due > end_) break;
            }
            const auto copying = Clock::now();
            QImage frame = copy_();
            copySeconds_ += std::chrono::duration<double>(Clock::now() - copying).count();
            // The copy is of the first instant due after it was taken; those it came too late
            // for are the frame before it again.
            const long long now = std::max(next, frameAt(Clock::now()));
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
