#include "OfficeSandbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ChildProcess.h"
#include "UserFolders.h"

namespace vistrello::impress {

namespace fs = std::filesystem;

namespace {

// The system as the office needs it. On a merged /usr the top-level folders are links.
const char* const kSystem[] = {"/usr",
                               "/bin",
                               "/sbin",
                               "/lib",
                               "/lib64",
                               "/lib32",
                               "/var/cache/fontconfig",
                               "/var/spool/libreoffice"};

// Of /etc, what the office reads: the linker's cache, fonts, its own settings, the time
// zone and the locale's names; the users are its own files (prepareSandbox).
const char* const kSettings[] = {"/etc/ld.so.cache", "/etc/fonts",        "/etc/libreoffice",
                                 "/etc/localtime",   "/etc/locale.alias", "/etc/nsswitch.conf",
                                 "/etc/mime.types",  "/etc/gcrypt",       "/etc/gnutls"};

void bindSystem(std::vector<std::string>& arguments) {
    for (const char* path : kSystem) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) continue;
        if (fs::is_symlink(status))
            arguments.insert(arguments.end(), {"--symlink", fs::read_symlink(path).string(), path});
        else
            arguments.insert(arguments.end(), {"--ro-bind", path, path});
    }
    for (const char* path : kSettings)
        arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
}

// The user's own line of a passwd or group file whose third field is `id`; empty when none.
std::string lineOf(const std::string& file, unsigned id) {
    std::ifstream entries(file);
    const std::string field = std::to_string(id);
    for (std::string line; std::getline(entries, line);) {
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const auto third = line.find(':', second + 1);
        if (line.compare(second + 1, third - second - 1, field) == 0) return line;
    }
    return {};
}

}  // namespace

std::vector<std::string> sandboxed(const OfficeSandbox& sandbox,
                                   const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment) {
    if (sandbox.container) return command;
    std::vector<std::string> arguments = {"bwrap"};
    if (!sandbox.apart()) {
        // The rest as it is: the user's files, the display's sockets, shared memory with the
        // X server. It outlives the thread that starts it, which may be a passing one.
        arguments.insert(arguments.end(), {"--unshare-net", "--bind", "/", "/", "--"});
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }
    // Its own user, process, network (loopback only), IPC and host-name namespaces.
    arguments.insert(arguments.end(),
                     {"--unshare-all", "--die-with-parent", "--proc", "/proc", "--dev", "/dev"});
    bindSystem(arguments);
    // Its /tmp is its own; the office's pipe socket is made there.
    arguments.insert(arguments.end(),
                     {"--bind", sandbox.tmp(), "/tmp", "--bind", sandbox.folder, sandbox.folder});
    for (const std::string& path : sandbox.readOnly)
        arguments.insert(arguments.end(), {"--ro-bind-try", path, path});
    arguments.insert(arguments.end(), {"--ro-bind", sandbox.passwd(), "/etc/passwd", "--ro-bind",
                                       sandbox.group(), "/etc/group", "--clearenv"});
    for (const char* name : kPassedToTheOffice)
        if (const char* value = std::getenv(name))
            arguments.insert(arguments.end(), {"--setenv", name, value});
    for (const std::string& variable : environment) {
        const auto equals = variable.find('=');
        arguments.insert(arguments.end(),
                         {"--setenv", variable.substr(0, equals), variable.substr(equals + 1)});
    }
    arguments.insert(arguments.end(), {"--setenv", "HOME", sandbox.home(), "--setenv", "TMPDIR",
                                       "/tmp", "--chdir", sandbox.folder, "--"});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

void prepareSandbox(const OfficeSandbox& sandbox) {
    if (!sandbox.apart()) return;
    for (const std::string& folder : {sandbox.tmp(), sandbox.home()})
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            throw EChildStart("cannot make " + folder + ": " + std::strerror(errno));
    // The office names its pipe after its user, as the program that calls it does: the
    // user's own line, or one made for a user known only to this system's services (one
    // systemd makes for a service alone). Of the machine's users it sees no other.
    const std::string user = systemUserName();
    std::string own = lineOf("/etc/passwd", ::getuid());
    if (own.empty() && !user.empty())
        own = user + ":x:" + std::to_string(::getuid()) + ':' + std::to_string(::getgid()) +
              "::" + sandbox.home() + ":/usr/sbin/nologin";
    std::string group = lineOf("/etc/group", ::getgid());
    const auto keep = [](std::string line) {
        // A group's members are other users.
        if (const auto last = line.rfind(':'); last != std::string::npos) line.resize(last + 1);
        return line;
    };
    std::ofstream(sandbox.passwd()) << (own.empty() ? "" : own + "\n");
    std::ofstream(sandbox.group()) << (group.empty() ? "" : keep(group) + "\n");
}

std::string sandboxRefusal(SandboxKind kind) {
    if (kind == SandboxKind::Container) return {};
    const bool apart = kind == SandboxKind::Apart;
    char folder[] = "/tmp/vistrello-sandbox-XXXXXX";
    if (apart && !::mkdtemp(folder))
        return std::string("cannot make a folder to try one in: ") + std::strerror(errno);
    const OfficeSandbox trial{apart ? folder : "", {}};
    std::string why;
    try {
        prepareSandbox(trial);
        int errors[2];
        if (::pipe2(errors, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        ChildSpec spec;
        spec.arguments = sandboxed(trial, {"/bin/true"});
        spec.descriptors = {{errors[1], 2}};
        ChildProcess child;
        try {
            child = ChildProcess(spec);
        } catch (const EChildStart&) {
            ::close(errors[0]);
            ::close(errors[1]);
            throw std::runtime_error(
                "bwrap cannot be started (is the package bubblewrap installed?)");
        }
        ::close(errors[1]);
        if (!child.waitFor(std::chrono::seconds(30))) child.kill();
        // What it said fits in the pipe: bwrap says a line.
        std::string said;
        char buffer[4096];
        ::fcntl(errors[0], F_SETFL, O_NONBLOCK);
        if (const ssize_t got = ::read(errors[0], buffer, sizeof buffer); got > 0)
            said.assign(buffer, static_cast<std::size_t>(got));
        ::close(errors[0]);
        const auto status = child.status();
        if (!status || *status != 0) {
            while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
            why = said.empty() ? std::string("bwrap failed") : said;
            if (why.find("namespace") != std::string::npos)
                why +=
                    " (the machine must let this user make user namespaces: "
                    "sysctl user.max_user_namespaces above 0, and on some kernels "
                    "kernel.unprivileged_userns_clone=1)";
        }
    } catch (const std::exception& error) {
        why = error.what();
    }
    if (apart) {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    return why;
}

std::string displayRefusal(const std::string& display, const std::string& sockets) {
    const std::string refusal = "the display " + display +
                                " is reached over the network, which the office is kept "
                                "off: run Vistrello on a display of this machine";
    // A display with a host before its number is reached over the network; one of a path
    // is a local socket.
    const auto colon = display.rfind(':');
    const std::string host = colon == std::string::npos ? display : display.substr(0, colon);
    if (!host.empty() && host.front() == '/') return {};
    if (!host.empty() && host != "unix") return refusal;
    // A local one is too when its server has no socket file: X clients then go by TCP, and
    // an abstract socket is not reached from another network namespace.
    const std::string number = display.substr(colon + 1, display.find('.', colon) - colon - 1);
    std::error_code error;
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
        fs::exists(sockets + "/X" + number, error))
        return {};
    return refusal + " (it has no socket " + sockets + "/X" + number + ")";
}

std::vector<std::string> userFontFolders() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return {};
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    return {
        std::string(home) + "/.fonts",
        (data && *data ? std::string(data) : std::string(home) + "/.local/share") + "/fonts",
        (config && *config ? std::string(config) : std::string(home) + "/.config") + "/fontconfig"};
}

}  // namespace vistrello::impress
