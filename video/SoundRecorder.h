#pragma once

// The sound a sink plays, recorded from its monitor as it comes: 48 kHz stereo (the sound
// track's), 16 bits, each block stamped with the instant its first sample was played, on the
// monotonic clock the frames are stamped with. The sink is kept playing silence meanwhile, so
// that its monitor gives samples when nothing else plays.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "VideoFile.h"

namespace vistrello::video {

class SoundRecorder {
public:
    // Gets each block of interleaved samples, in order, on a thread of its own.
    using Take = std::function<void(const std::int16_t* samples, int frames,
                                    std::chrono::steady_clock::time_point first)>;

    // Starts now, on the PulseAudio server at `server` ("unix:PATH"). Throws EVideo when it
    // cannot.
    SoundRecorder(const std::string& server, const std::string& sink, const std::string& monitor,
                  Take take);
    ~SoundRecorder();
    SoundRecorder(const SoundRecorder&) = delete;
    SoundRecorder& operator=(const SoundRecorder&) = delete;

    // Ends the recording; rethrows what failed in it.
    void stop();
    bool failed();

private:
    // The first failure of either thread is kept, and ends the recording.
    void keep(std::exception_ptr failure);

    struct Streams;
    std::unique_ptr<Streams> streams_;
    const Take take_;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::thread silence_, recording_;
};

// A connection to a sound server that asks nothing of it: while one is open, the server is
// not idle. Throws EVideo when it cannot connect within a few seconds.
class SoundConnection {
public:
    explicit SoundConnection(const std::string& server);
    ~SoundConnection();
    SoundConnection(const SoundConnection&) = delete;
    SoundConnection& operator=(const SoundConnection&) = delete;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace vistrello::video
