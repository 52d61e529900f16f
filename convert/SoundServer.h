#pragma once

// A sound server of the converter's own (PulseAudio), with one sink that plays nowhere: the
// office plays the show's sounds into it and the recording takes them from its monitor. It
// runs as the office does, in a sandbox of its own (no network, its folder alone, as the
// office's user), ends with the converter however the converter ends, and ends by itself once
// nobody is connected to it: the converter holds a connection while it lives.

#include <memory>
#include <string>

#include "ChildProcess.h"

namespace vistrello::video {
class SoundConnection;
}

namespace vistrello::convert {

class SoundServer {
public:
    // Its folder is made in `parent`; `inContainer`: the container is its sandbox. Returns
    // once it takes connections; throws EChildStart when it does not in time.
    SoundServer(const std::string& parent, bool inContainer);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // For PULSE_SERVER: "unix:" and its socket.
    const std::string& address() const { return address_; }
    bool running() { return server_.running(); }
    static constexpr const char* kSink = "show";
    static constexpr const char* kMonitor = "show.monitor";

private:
    std::string folder_;
    std::string address_;
    ChildProcess server_;
    std::unique_ptr<video::SoundConnection> held_;
};

}  // namespace vistrello::convert
