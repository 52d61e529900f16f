#include "OfficeProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <rtl/digest.h>
#include <cerrno>
#include <chrono>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <sstream>
#include <thread>
#include <vector>

#include "ProfileSettings.h"
#include "UserFolders.h"

extern char** environ;

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

constexpr const char* kProgramDir = "/usr/lib/libreoffice/program";
constexpr auto kStartTimeout = 60s;
constexpr auto kQuitTimeout = 15s;

constexpr OfficeStep kConnect{"starting", kCallTimeout};
constexpr OfficeStep kQuit{"quitting", kQuitTimeout};

// How many Vistrellos of one user can each have an office of their own.
constexpr int kProfileSlots = 16;

std::string connectString(const std::string& pipe) { return "pipe,name=" + pipe + ";urp;"; }

// Nobody can guess the next office's pipe.
std::string randomPipeName() {
    unsigned char bytes[16];
    if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
        throw EAutomationError(std::string("Cannot make a pipe name: ") + std::strerror(errno));
    std::string name = "vistrello-";
    for (unsigned char byte : bytes) {
        constexpr const char* kHex = "0123456789abcdef";
        name += kHex[byte >> 4];
        name += kHex[byte & 15];
    }
    return name;
}

// Where the office's runtime library puts the socket of a named pipe.
std::string pipeSocketPath(const std::string& pipe) {
    const std::string name = "/OSL_PIPE_" + std::to_string(::getuid()) + "_" + pipe;
    struct stat info {};
    if (::lstat(("/tmp" + name).c_str(), &info) != 0 && ::access("/tmp", W_OK) != 0)
        return "/var/tmp" + name;
    return "/tmp" + name;
}

// True when `pid` runs as this user with our private profile.
bool isOurOffice(pid_t pid, const std::string& profileUrl) {
    if (pid <= 0) return false;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(proc.c_str(), &info) != 0 || info.st_uid != ::getuid()) return false;
    std::ifstream file(proc + "/cmdline", std::ios::binary);
    const std::string commandLine{std::istreambuf_iterator<char>(file), {}};
    return commandLine.find("-env:UserInstallation=" + profileUrl + '\0') != std::string::npos;
}

// The office's own single-instance pipe, named after its profile: an office that finds
// that name taken hands its start over to whoever holds it.
std::string singleInstancePipe(const std::string& profileUrl) {
    const OUString url = toOUString(profileUrl);
    sal_uInt8 digest[RTL_DIGEST_LENGTH_MD5];
    rtl_digest_MD5(url.getStr(), static_cast<sal_uInt32>(url.getLength() * sizeof(sal_Unicode)),
                   digest, sizeof digest);
    std::ostringstream name;
    name << "SingleOfficeIPC_" << std::hex;
    for (const sal_uInt8 byte : digest) name << static_cast<int>(byte);
    return name.str();
}

// Each running Vistrello holds a profile, and so an office, of its own: two sharing one would
// close each other's shows, on one display or two. The lock goes with this process, and
// no office process inherits it. Returns -1 when another Vistrello holds the profile.
int lockProfile(const std::string& profile) {
    const std::string path = profile + "/vistrello-owner.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EAutomationError("Cannot open the lock file " + path + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
}

// A killed office leaves its socket behind.
void removeOurSocket(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode) && info.st_uid == ::getuid())
        ::unlink(path.c_str());
}

// The profile holds the pipe's name: only this user may look into it.
void makePrivateFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (::chmod(folder.c_str(), 0700) != 0)
        throw EAutomationError("Cannot make the office's private folder " + folder + ": " +
                               std::strerror(errno));
}

}  // namespace

OfficeProcess::OfficeProcess() {
    // An office that dies mid-call would otherwise end this process with SIGPIPE on the
    // bridge's next write, instead of the call failing.
    std::signal(SIGPIPE, SIG_IGN);
    const std::string folder = userCacheFolder() + "/vistrello";
    makePrivateFolder(folder);
    for (int slot = 1; slot <= kProfileSlots && ownerLock_ < 0; ++slot) {
        profile_ = folder + "/office-profile" + (slot == 1 ? "" : "-" + std::to_string(slot));
        makePrivateFolder(profile_);
        ownerLock_ = lockProfile(profile_);
    }
    if (ownerLock_ < 0)
        throw EAutomationError(
            "Too many Vistrellos of yours are running: close one, then try again");
    try {
        ensureProfileSettings(profile_);
        OUString url;
        osl::FileBase::getFileURLFromSystemPath(toOUString(profile_), url);
        profileUrl_ = toStdString(url);
        // The profile is ours alone: an office its record names was left by a Vistrello that
        // has died.
        readRecord();

        // Without this the local bootstrap seems to work and the first office call crashes.
        rtl::Bootstrap::set(
            OUString("URE_BOOTSTRAP"),
            toOUString(std::string("vnd.sun.star.pathname:") + kProgramDir + "/fundamentalrc"));
        local_ = cppu::defaultBootstrap_InitialComponentContext();
    } catch (...) {
        ::close(ownerLock_);
        throw;
    }
}

// An office a failed job left running is ended with the program.
OfficeProcess::~OfficeProcess() {
    try {
        quit();
    } catch (...) {
    }
    kill();
    ::close(ownerLock_);
}

// The office of an earlier start, as its record in the profile names it.
void OfficeProcess::readRecord() {
    std::ifstream file(profile_ + "/vistrello-office");
    std::string pipe;
    long group = -1;
    if (file >> pipe >> group && pipe.rfind("vistrello-", 0) == 0 &&
        isOurOffice(static_cast<pid_t>(group), profileUrl_)) {
        pipeName_ = pipe;
        group_ = static_cast<pid_t>(group);
    }
}

void OfficeProcess::writeRecord() const {
    const std::string path = profile_ + "/vistrello-office";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;  // a later job then starts an office of its own
    const std::string text = pipeName_ + "\n" + std::to_string(group_) + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void OfficeProcess::forgetOffice() {
    removeOurSocket(pipeSocketPath(pipeName_));
    context_.clear();
    group_ = -1;
    ourChild_ = false;
    std::error_code error;
    std::filesystem::remove(profile_ + "/vistrello-office", error);
}

// The socket must be this user's, reachable by nobody else, and served by our office.
bool OfficeProcess::pipeIsOurOfficeAlone() const {
    const std::string path = pipeSocketPath(pipeName_);
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    bool ours = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ucred peer{};
        socklen_t size = sizeof peer;
        ours = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
               peer.uid == ::getuid() && ::getpgid(peer.pid) == group_;
    }
    ::close(fd);
    return ours;
}

bool OfficeProcess::resolveOnce() {
    try {
        Reference<css::bridge::XUnoUrlResolver> resolver =
            css::bridge::UnoUrlResolver::create(local_);
        Reference<css::uno::XInterface> remote = resolver->resolve(
            toOUString("uno:" + connectString(pipeName_) + "StarOffice.ComponentContext"));
        context_.set(remote, UNO_QUERY_THROW);
        return true;
    } catch (const css::uno::Exception&) {
        context_.clear();
        return false;
    }
}

bool OfficeProcess::attach() {
    if (group_ <= 0 || pipeName_.empty()) return false;
    try {
        // A dying office may still accept, and then fail its first call.
        if (context_.is() ||
            (pipeIsOurOfficeAlone() && call(kConnect, [this] { return resolveOnce(); }))) {
            call(kConnect,
                 [this] { return css::frame::Desktop::create(context())->getComponents(); });
            return true;
        }
    } catch (const std::exception&) {
    } catch (const css::uno::Exception&) {
    }
    kill();
    return false;
}

void OfficeProcess::spawnOffice() {
    const std::string soffice = std::string(kProgramDir) + "/soffice";
    std::vector<std::string> arguments{
        soffice,
        "-env:UserInstallation=" + profileUrl_,
        "--accept=" + connectString(pipeName_) + "StarOffice.ComponentContext",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "--nofirststartwizard"};
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The office's plain X11 module on every desktop, whatever the user set: the show's
    // window, its key and its pixels are then where the X server can tell and copy them
    // (GTK's module would reach a Wayland compositor even without WAYLAND_DISPLAY, and
    // its pixels can reach the server after the show says it has painted). At a HiDPI
    // setting that module was seen to abort as the show ends; the show itself is drawn
    // in device pixels whatever the office's DPI.
    std::vector<std::string> settings{"SAL_USE_VCLPLUGIN=gen", "SAL_FORCEDPI=96"};
    const auto replaced = [](const char* variable) {
        for (const char* name : {"WAYLAND_DISPLAY=", "SAL_USE_VCLPLUGIN=", "SAL_FORCEDPI="})
            if (std::strncmp(variable, name, std::strlen(name)) == 0) return true;
        return false;
    };
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable)
        if (!replaced(*variable)) environment.push_back(*variable);
    for (auto& setting : settings) environment.push_back(setting.data());
    environment.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0)
        throw EAutomationError("Cannot start LibreOffice: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        // Only async-signal-safe calls until exec. The office's sockets are its user's
        // alone; its chatter stays out of our terminal, and it must not hold our output
        // open; a group of its own lets it be ended with its helper processes.
        ::umask(077);
        ::setpgid(0, 0);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execve(soffice.c_str(), argv.data(), environment.data());
        ::_exit(127);
    }
    ::setpgid(pid, pid);
    group_ = pid;
    ourChild_ = true;
}

// A second process of ours that ends the office when this one dies, however it dies.
void OfficeProcess::watchOverOffice() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t office = group_;
    const std::string socketPath = pipeSocketPath(pipeName_);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[0], 3);
        ::close_range(4, ~0U, 0);
        char byte = 0;
        ssize_t read;
        do read = ::read(3, &byte, 1);
        while (read < 0 && errno == EINTR);
        if (read == 0) {  // closed without a word: we died
            ::kill(-office, SIGKILL);
            ::unlink(socketPath.c_str());
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    watcher_ = pid;
    watcherPipe_ = fds[1];
}

void OfficeProcess::stopWatching() {
    if (watcher_ <= 0) return;
    [[maybe_unused]] const auto written = ::write(watcherPipe_, "q", 1);
    ::close(watcherPipe_);
    ::waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
    watcherPipe_ = -1;
}

void OfficeProcess::start() {
    const std::string soffice = std::string(kProgramDir) + "/soffice";
    if (::access(soffice.c_str(), X_OK) != 0 ||
        ::access((std::string(kProgramDir) + "/libsdlo.so").c_str(), R_OK) != 0)
        throw EAutomationError(
            "LibreOffice Impress is needed to show the presentation, but it is not installed.\n"
            "Install it with: sudo apt-get install libreoffice-impress");
    // An office still running on our profile would take this start over and go on.
    kill();
    // So would anyone else's socket under the office's own pipe name, and never answer.
    const std::string singleInstance = pipeSocketPath(singleInstancePipe(profileUrl_));
    struct stat info {};
    if (::lstat(singleInstance.c_str(), &info) == 0 && info.st_uid != ::getuid())
        throw EAutomationError("LibreOffice cannot start: " + singleInstance +
                               " belongs to another user; ask the administrator to remove it");

    pipeName_ = randomPipeName();
    spawnOffice();
    writeRecord();
    watchOverOffice();

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        int status = 0;
        if (::waitpid(group_, &status, WNOHANG) == group_) {
            stopWatching();
            forgetOffice();
            throw EAutomationError("LibreOffice ended while starting (exit status " +
                                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                   ")");
        }
        // An office that accepts but does not answer is frozen, not ended.
        if (pipeIsOurOfficeAlone() && call(kConnect, [this] { return resolveOnce(); })) return;
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            throw EAutomationError("LibreOffice did not start within 60 seconds");
        }
        std::this_thread::sleep_for(50ms);
    }
}

Reference<css::uno::XComponentContext> OfficeProcess::context() const {
    if (!context_.is()) throw EAutomationError("LibreOffice is not running");
    return context_;
}

Reference<css::frame::XDesktop2> OfficeProcess::desktop() {
    return call({"reaching its desktop", kCallTimeout},
                [this] { return css::frame::Desktop::create(context()); });
}

void OfficeProcess::quit() {
    if (group_ <= 0) return;
    if (context_.is()) {
        try {
            call(kQuit, [this] { return css::frame::Desktop::create(context())->terminate(); });
        } catch (const css::uno::RuntimeException&) {
            // The bridge goes down while the office exits: that is the expected end.
        } catch (const EAutomationError&) {
            // It did not answer in time and was ended by force.
        }
    }
    context_.clear();
    const auto deadline = std::chrono::steady_clock::now() + kQuitTimeout;
    while (group_ > 0) {
        const bool gone = ourChild_ ? ::waitpid(group_, nullptr, WNOHANG) == group_
                                    : !isOurOffice(group_, profileUrl_);
        if (gone) {
            stopWatching();
            forgetOffice();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    kill();
}

bool OfficeProcess::running() const { return isOurOffice(group_, profileUrl_); }

bool OfficeProcess::owns(pid_t process) const {
    return group_ > 0 && ::getpgid(process) == group_ && isOurOffice(process, profileUrl_);
}

void OfficeProcess::kill() {
    context_.clear();
    if (group_ > 0 && (ourChild_ || isOurOffice(group_, profileUrl_))) {
        ::kill(-group_, SIGKILL);
        if (ourChild_) {
            ::waitpid(group_, nullptr, 0);
        } else {
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            while (isOurOffice(group_, profileUrl_) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(20ms);
        }
    }
    stopWatching();
    if (group_ > 0) forgetOffice();
}

}  // namespace vistrello::impress
