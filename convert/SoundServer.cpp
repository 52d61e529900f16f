#include "SoundServer.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vistrello::convert {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;

}  // namespace

SoundServer::SoundServer(const std::string& parent) : folder_(parent + "/sound") {
    // The office, run as another user where we are root, connects to its socket: the folder
    // is passed through, not listed.
    if (::mkdir(folder_.c_str(), 0711) != 0 && errno != EEXIST)
        throw EChildStart("cannot make the sound server's folder " + folder_);
    ::chmod(folder_.c_str(), 0711);
    const std::string socket = folder_ + "/native";
    {
        std::ofstream config(folder_ + "/server.pa");
        config << "load-module module-null-sink sink_name=" << kSink << " rate=48000 channels=2\n"
               << "set-default-sink " << kSink << "\n"
               << "load-module module-native-protocol-unix socket=" << socket
               << " auth-anonymous=1\n";
        if (!config) throw EChildStart("cannot write the sound server's settings");
    }
    ChildSpec spec;
    spec.arguments = {"pulseaudio",
                      "-n",
                      "-F",
                      folder_ + "/server.pa",
                      "--daemonize=no",
                      "--exit-idle-time=-1",
                      "--use-pid-file=no",
                      "--disallow-module-loading",
                      "--log-level=error",
                      "--log-target=stderr"};
    // Nothing of the user's own sound server: its files here, no session bus.
    spec.setEnvironment = {"HOME=" + folder_, "XDG_RUNTIME_DIR=" + folder_,
                           "XDG_CONFIG_HOME=" + folder_, "XDG_STATE_HOME=" + folder_,
                           "DBUS_SESSION_BUS_ADDRESS=disabled:"};
    spec.unsetEnvironment = {"PULSE_SERVER", "DISPLAY", "XAUTHORITY"};
    spec.group = ChildSpec::Group::Own;
    server_ = ChildProcess(spec);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (!std::filesystem::exists(socket)) {
        if (!server_.running())
            throw EChildStart("the sound server (pulseaudio) ended as it started");
        if (std::chrono::steady_clock::now() > deadline)
            throw EChildStart("the sound server (pulseaudio) did not start in time");
        std::this_thread::sleep_for(20ms);
    }
    ::chmod(socket.c_str(), 0777);
    address_ = "unix:" + socket;
}

SoundServer::~SoundServer() {
    server_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace vistrello::convert
