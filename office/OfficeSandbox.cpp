#include "OfficeSandbox.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "ChildProcess.h"
#include "FileReplacement.h"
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

// bwrap's arguments for a sandbox's file system. The folders on the way to what is bound are
// made 0755, not bwrap's 0700: an office given up to nobody passes them too.
class Binds {
public:
    explicit Binds(std::vector<std::string>& arguments) : arguments_(arguments) {}
    void bind(const char* how, const std::string& from, const std::string& to) {
        // Missing, it is skipped, and nothing is made on the way to it.
        std::error_code error;
        if (std::string_view(how).ends_with("-try") && !fs::exists(fs::symlink_status(from, error)))
            return;
        std::vector<std::string> way;
        for (fs::path folder = fs::path(to).parent_path(); folder != folder.root_path();
             folder = folder.parent_path())
            way.insert(way.begin(), folder.string());
        // One that is there already is left as it is.
        for (const std::string& folder : way)
            if (made_.insert(folder).second)
                arguments_.insert(arguments_.end(), {"--perms", "0755", "--dir", folder});
        made_.insert(to);
        arguments_.insert(arguments_.end(), {how, from, to});
    }

private:
    std::vector<std::string>& arguments_;
    std::set<std::string> made_;
};

void bindSystem(Binds& binds) {
    for (const char* path : kSystem) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) continue;
        if (fs::is_symlink(status))
            binds.bind("--symlink", fs::read_symlink(path).string(), path);
        else
            binds.bind("--ro-bind", path, path);
    }
    for (const char* path : kSettings) binds.bind("--ro-bind-try", path, path);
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

void give(const fs::path& path, const OfficeUser& office) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || info.st_uid != ::getuid()) return;
    if (!S_ISDIR(info.st_mode) && info.st_nlink > 1) return;
    if (::lchown(path.c_str(), office.uid, office.gid) != 0)
        throw EChildStart("cannot give " + path.string() +
                          " to the office's user: " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, error))
        give(entry.path(), office);
}

}  // namespace

std::optional<OfficeUser> unprivilegedUser() {
    // Looked up once: it is asked each time an office's process is told from another's.
    static const std::optional<OfficeUser> user = []() -> std::optional<OfficeUser> {
        if (::geteuid() != 0) return std::nullopt;
        passwd entry{}, *found = nullptr;
        char buffer[4096];
        if (::getpwnam_r("nobody", &entry, buffer, sizeof buffer, &found) == 0 && found &&
            found->pw_uid != 0)
            return OfficeUser{found->pw_uid, found->pw_gid};
        return OfficeUser{65534, 65534};
    }();
    return user;
}

OfficeUser officeUser(const OfficeSandbox* sandbox) {
    if (sandbox && sandbox->apart())
        if (const auto nobody = unprivilegedUser()) return *nobody;
    return {::getuid(), ::getgid()};
}

std::vector<std::string> sandboxed(const OfficeSandbox& sandbox,
                                   const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment) {
    if (sandbox.container) return command;
    std::vector<std::string> arguments = {"bwrap"};
    if (!sandbox.apart()) {
        // The rest as it is: the user's files, the display's sockets, shared memory with the
        // X server, and its devices, which a plain bind would make unusable (an office that
        // cannot read /dev/urandom aborts). It outlives the thread that starts it, which may
        // be a passing one.
        arguments.insert(arguments.end(),
                         {"--unshare-net", "--bind", "/", "/", "--dev-bind", "/dev", "/dev", "--"});
        arguments.insert(arguments.end(), command.begin(), command.end());
        return arguments;
    }
    // Its own user, process, network (loopback only), IPC and host-name namespaces. Run as
    // root, no user namespace: it would map the office back to root; the office is given
    // up to nobody instead, its capabilities with it.
    const std::optional<OfficeUser> nobody = unprivilegedUser();
    if (nobody)
        arguments.insert(arguments.end(), {"--unshare-ipc", "--unshare-pid", "--unshare-net",
                                           "--unshare-uts", "--unshare-cgroup-try", "--cap-add",
                                           "CAP_SETUID", "--cap-add", "CAP_SETGID"});
    else
        arguments.push_back("--unshare-all");
    arguments.insert(arguments.end(), {"--die-with-parent", "--proc", "/proc", "--dev", "/dev"});
    Binds binds(arguments);
    bindSystem(binds);
    // Its /tmp is its own; the office's pipe socket is made there.
    binds.bind("--bind", sandbox.tmp(), "/tmp");
    binds.bind("--bind", sandbox.folder, sandbox.folder);
    for (const std::string& path : sandbox.readOnly) binds.bind("--ro-bind-try", path, path);
    binds.bind("--ro-bind", sandbox.passwd(), "/etc/passwd");
    binds.bind("--ro-bind", sandbox.group(), "/etc/group");
    arguments.push_back("--clearenv");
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
    if (nobody)
        arguments.insert(arguments.end(),
                         {"/usr/bin/setpriv", "--reuid=" + std::to_string(nobody->uid),
                          "--regid=" + std::to_string(nobody->gid), "--clear-groups",
                          "--inh-caps=-all", "--bounding-set=-all", "--"});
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
    const OfficeUser office = officeUser(&sandbox);
    const std::string user = systemUserName();
    std::string own = lineOf("/etc/passwd", office.uid);
    if (own.empty() && !user.empty() && office.uid == ::getuid())
        own = user + ":x:" + std::to_string(::getuid()) + ':' + std::to_string(::getgid()) +
              "::" + sandbox.home() + ":/usr/sbin/nologin";
    std::string group = lineOf("/etc/group", office.gid);
    const auto keep = [](std::string line) {
        // A group's members are other users.
        if (const auto last = line.rfind(':'); last != std::string::npos) line.resize(last + 1);
        return line;
    };
    // Written anew, never through what the last office may have left under their names.
    const auto write = [](const std::string& path, const std::string& text) {
        try {
            FileReplacement file(path, 0644);
            file.write(text.data(), text.size());
            file.commit();
        } catch (const std::system_error& error) {
            throw EChildStart("cannot write " + path + ": " + error.code().message());
        }
    };
    write(sandbox.passwd(), own.empty() ? "" : own + "\n");
    write(sandbox.group(), group.empty() ? "" : keep(group) + "\n");
    // The office writes its profile, home and /tmp, and reads the screen's cookie, as its
    // own user: what this process made there since is given to it, a second name of a
    // file never. No office runs meanwhile; what is the office's already is left as it
    // is, its folders unopened.
    if (office.uid == ::getuid()) return;
    give(sandbox.folder, office);
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(sandbox.folder, error))
        give(entry.path(), office);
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
