/*
 * Records what a PulseAudio sink plays, through its monitor, while playing silence into the same
 * sink. Each direction has its own stream and its own thread, and the recording thread hands on
 * blocks of 10 ms with the instant their first sample was played. The first failure of either
 * thread is kept under the mutex, for failed() to report and stop() to rethrow once both threads
 * have ended. SoundConnection is separate: it connects a context to a server, or throws, and holds
 * it until destroyed.
 */
#include "SoundRecorder.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>

#include <thread>
#include <vector>

namespace vistrello::video {

namespace {

// Blocks of 10 ms: the sound follows the show that closely.
constexpr int kBlockFrames = kSoundRate / 100;
// Has to agree with kBlockFrames, as it is taken off each block's time stamp.
constexpr auto kBlockTime = std::chrono::milliseconds(10);

pa_simple* open(const std::string& server, const std::string& device, pa_stream_direction_t way,
                const char* name) {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kSoundRate, kSoundChannels};
    const std::uint32_t bytes = kBlockFrames * kSoundChannels * sizeof(std::int16_t);
    pa_buffer_attr buffer{};
    // The largest value leaves a setting to the server. Of the two set here, tlength counts for
    // playback only, 40 ms, and fragsize for recording only, 10 ms.
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = 4 * bytes;
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = bytes;
    int error = 0;
    pa_simple* stream = pa_simple_new(server.c_str(), "vistrello", way, device.c_str(), name, &spec,
                                      nullptr, &buffer, &error);
    if (!stream)
        throw EVideo("Cannot " + std::string(way == PA_STREAM_RECORD ? "record" : "play") +
                     " the show's sound: " + pa_strerror(error));
    return stream;
}

}  // namespace

// Owned by a unique_ptr, so if the second stream cannot be opened and the constructor throws, the
// first is still freed.
struct SoundRecorder::Streams {
    pa_simple* silence = nullptr;
    pa_simple* record = nullptr;
    ~Streams() {
        if (record) pa_simple_free(record);
        if (silence) pa_simple_free(silence);
    }
};

SoundRecorder::SoundRecorder(const std::string& server, const std::string& sink,
                             const std::string& monitor, Take take)
    : streams_(std::make_unique<Streams>()), take_(std::move(take)) {
    streams_->silence = open(server, sink, PA_STREAM_PLAYBACK, "silence");
    streams_->record = open(server, monitor, PA_STREAM_RECORD, "recording");
    silence_ = std::thread([this] {
        const std::vector<std::int16_t> zeros(kBlockFrames * kSoundChannels);
        int error = 0;
        // No sleep is needed: the write blocks while the stream's buffer is full, which paces the
        // loop.
        while (!stopping_)
            if (pa_simple_write(streams_->silence, zeros.data(),
                                zeros.size() * sizeof(std::int16_t), &error) < 0)
                return keep(std::make_exception_ptr(EVideo(
                    std::string("Cannot play into the show's sound: ") + pa_strerror(error))));
    });
    recording_ = std::thread([this] {
        std::vector<std::int16_t> block(kBlockFrames * kSoundChannels);
        int error = 0;
        try {
            while (!stopping_) {
                if (pa_simple_read(streams_->record, block.data(),
                                   block.size() * sizeof(std::int16_t), &error) < 0)
                    throw EVideo(std::string("Cannot record the show's sound: ") +
                                 pa_strerror(error));
                const auto read = std::chrono::steady_clock::now();
                // What the server still holds of the recording, its source's delay included,
                // came after the block's last sample.
                const pa_usec_t held = pa_simple_get_latency(streams_->record, &error);
                // The latency is unsigned, and its error value is -1 cast to that type, so a test
                // for less than zero would not find it.
                if (held == static_cast<pa_usec_t>(-1))
                    throw EVideo(std::string("Cannot time the show's sound: ") +
                                 pa_strerror(error));
                // If the read returns at T with 25 ms still held, the block's last sample was
                // played at T - 25 ms and its first at T - 35 ms.
                take_(block.data(), kBlockFrames,
                      read - std::chrono::microseconds(held) - kBlockTime);
            }
        } catch (...) {
            // Catches what take_ throws too: an exception that left the thread's function would
            // end the program.
            keep(std::current_exception());
        }
    });
}

// Only the first failure is kept. It does not set stopping_, so the other thread goes on until
// stop().
void SoundRecorder::keep(std::exception_ptr failure) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(failure);
}

// The threads must be joined before their members are destroyed, or std::terminate is called. A
// kept failure is dropped here, as a destructor must not throw.
SoundRecorder::~SoundRecorder() {
    try {
        stop();
    } catch (...) {
    }
}

// Each thread sees stopping_ only between blocks, so this waits for the read and the write under
// way. Called again, it joins nothing but rethrows a kept failure once more.
void SoundRecorder::stop() {
    stopping_ = true;
    if (recording_.joinable()) recording_.join();
    if (silence_.joinable()) silence_.join();
    std::lock_guard lock(mutex_);
    if (failure_) std::rethrow_exception(failure_);
}

bool SoundRecorder::failed() {
    std::lock_guard lock(mutex_);
    return failure_ != nullptr;
}

struct SoundConnection::Context {
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = nullptr;
    ~Context() {
        // The context uses the loop's API, so it has to go before the loop does.
        if (context) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop) pa_mainloop_free(loop);
    }
};

SoundConnection::SoundConnection(const std::string& server)
    : context_(std::make_unique<Context>()) {
    Context& c = *context_;
    if (c.loop) c.context = pa_context_new(pa_mainloop_get_api(c.loop), "vistrello");
    // Covers both failures: without a loop no context is made, and it stays null.
    if (!c.context) throw EVideo("Cannot connect to the show's sound server: out of memory");
    if (pa_context_connect(c.context, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        throw EVideo(std::string("Cannot connect to the show's sound server: ") +
                     pa_strerror(pa_context_errno(c.context)));
    // Never a blocking turn of the loop: a server that does not answer fails in time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(c.context);
        if (state == PA_CONTEXT_READY) return;
        if (!PA_CONTEXT_IS_GOOD(state))
            throw EVideo(std::string("Cannot connect to the show's sound server: ") +
                         pa_strerror(pa_context_errno(c.context)));
        if (std::chrono::steady_clock::now() > deadline)
            throw EVideo("Cannot connect to the show's sound server: it does not answer");
        // Returns 0 when there was nothing to dispatch. The short sleep then keeps the wait from
        // spinning.
        if (pa_mainloop_iterate(c.loop, 0, nullptr) == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Defined here, where Context is complete, as the unique_ptr needs that to delete it.
SoundConnection::~SoundConnection() = default;

}  // namespace vistrello::video
