#pragma once

// Frames at a constant rate, each the screen at its own instant of the video's timeline: a
// copy that comes late makes the frame before it last longer (counted), never the video
// slower. While the timeline is paused the screen is still copied, the last few copies held,
// so that the frames after its end are the screen as it was at their instants.
// Copying and encoding run on two threads of their own, with a few frames between them.

#include <QImage>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "Timeline.h"

namespace vistrello::video {

class FrameRecorder {
public:
    using Copy = std::function<QImage()>;
    // Gets each frame with the number of frames it lasts, in order.
    using Encode = std::function<void(const QImage& frame, int times)>;
    using Clock = std::chrono::steady_clock;

    // Starts now: frame n is the latest copy taken by the instant the timeline reaches n / fps.
    FrameRecorder(int fps, const Timeline& timeline, Copy copy, Encode encode);
    ~FrameRecorder();  // stops, if stop() was not called
    FrameRecorder(const FrameRecorder&) = delete;
    FrameRecorder& operator=(const FrameRecorder&) = delete;

    // The frames end at this instant, which the video lasts to; every frame is encoded once
    // this returns. Rethrows what failed in the copy or the encoding.
    void stop();
    // Whether a copy or the encoding failed: recording goes on no longer.
    bool failed();

    long long frames() const { return frames_; }      // once stopped
    long long repeated() const { return repeated_; }  // frames that are the one before again
    // Seconds spent copying the frames, and encoding them: each on its own thread.
    double copySeconds() const { return copySeconds_; }
    double encodeSeconds() const { return encodeSeconds_; }

private:
    struct Taken {
        QImage frame;
        int times;
    };
    struct Held {
        Clock::time_point at;
        QImage frame;
    };
    void copying();
    void encoding();
    bool give(const QImage& frame, long long times);
    void finishCopying();
    long long frameOf(Clock::duration video) const;
    Clock::duration timeOf(long long frame) const;

    const int fps_;
    const Timeline& timeline_;
    const Copy copy_;
    const Encode encode_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Taken> queue_;
    bool stopping_ = false, copied_ = false;
    Clock::time_point end_;
    std::exception_ptr failure_;
    long long frames_ = 0, repeated_ = 0;
    double copySeconds_ = 0, encodeSeconds_ = 0;
    std::thread copier_, encoder_;
};

}  // namespace vistrello::video
