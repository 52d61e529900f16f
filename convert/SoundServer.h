#pragma once

// A sound server of the converter's own (PulseAudio), with one sink that plays nowhere: the
// office plays the show's sounds into it and the recording takes them from its monitor. Its
// socket and its files are in a folder made in the converter's own; it ends with the object.

#include <string>

#include "ChildProcess.h"

namespace vistrello::convert {

class SoundServer {
public:
    // Returns once it takes connections; throws EChildStart when it does not in time.
    explicit SoundServer(const std::string& parent);
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // For PULSE_SERVER: "unix:" and its socket.
    const std::string& address() const { return address_; }
    static constexpr const char* kSink = "show";
    static constexpr const char* kMonitor = "show.monitor";

private:
    std::string folder_;
    std::string address_;
    ChildProcess server_;
};

}  // namespace vistrello::convert
