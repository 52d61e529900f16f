#include "SoundServer.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OfficeSandbox.h"
#include "SoundRecorder.h"

namespace vistrello::convert {

namespace {

using namespace std::chrono_literals;

constexpr auto kStartTimeout = 10s;
// Once nobody holds a connection: the converter that did is gone.
constexpr int kIdleSeconds = 5;

}  // namespace

SoundServer::SoundServer(const std::string& parent, bool inContainer) : folder_(parent + "/sound") {
    if (::mkdir(folder_.c_str(), 0700) != 0 && errno != EEXIST)
        throw EChildStart("cannot make the sound server's folder " + folder_ + ": " +
                          std::strerror(errno));
    const std::string socket = folder_ + "/native";
    {
        std::ofstream config(folder_ + "/server.pa");
        config << "load-module module-null-sink sink_name=" << kSink << " rate=48000 channels=2\n"
               << "set-default-sink " << kSink << "\n"
               << "load-module module-native-protocol-unix socket=" << socket
               << " auth-anonymous=1\n";
        if (!config) throw EChildStart("cannot write the sound server's settings");
    }
    // As the office is: run as root, the machine's user of no privilege owns the folder and
    // the server; the office, that user too, connects to its socket.
    const impress::OfficeSandbox sandbox{folder_, {}, 0, inContainer};
    impress::prepareSandbox(sandbox);
    const std::vector<std::string> command = {"pulseaudio",
                                              "-n",
                                              "-F",
                                              folder_ + "/server.pa",
                                              "--daemonize=no",
                                              "--exit-idle-time=" + std::to_string(kIdleSeconds),
                                              "--use-pid-file=no",
                                              "--disallow-module-loading",
                                              "--disable-shm=yes",
                                              "--high-priority=no",
                                              "--realtime=no",
                                              "--log-level=error",
                                              "--log-target=stderr"};
    // Nothing of the user's own sound server: its files here, no session bus.
    const std::vector<std::string> environment = {
        "XDG_RUNTIME_DIR=" + folder_, "XDG_CONFIG_HOME=" + folder_, "XDG_STATE_HOME=" + folder_,
        "DBUS_SESSION_BUS_ADDRESS=disabled:", "PULSE_SERVER=" + ("unix:" + socket)};
    ChildSpec spec;
    if (inContainer) {
        spec.arguments = command;
        spec.setEnvironment = environment;
        spec.setEnvironment.push_back("HOME=" + sandbox.home());
        spec.unsetEnvironment = {"DISPLAY", "XAUTHORITY"};
    } else {
        spec.arguments = impress::sandboxed(sandbox, command, environment);
    }
    // Ended with the converter, whatever ends it: a signal as it dies, and its sandbox with it.
    spec.dieWithParent = true;
    spec.group = ChildSpec::Group::Own;
    server_ = ChildProcess(spec);
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    address_ = "unix:" + socket;
    for (;;) {
        if (!server_.running())
            throw EChildStart("the sound server (pulseaudio) ended as it started");
        if (std::filesystem::exists(socket)) try {
                held_ = std::make_unique<video::SoundConnection>(address_);
                break;
            } catch (const video::EVideo&) {
            }
        if (std::chrono::steady_clock::now() > deadline)
            throw EChildStart("the sound server (pulseaudio) did not start in time");
        std::this_thread::sleep_for(20ms);
    }
}

SoundServer::~SoundServer() {
    held_.reset();
    server_.stop();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

}  // namespace vistrello::convert
