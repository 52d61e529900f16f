#pragma once

// The sandboxes an office runs in, made by bubblewrap: for the user's own decks a network of
// loopback alone; for decks from strangers also its own namespaces, the system read-only, and
// of the user's files only what it is given.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace vistrello::impress {

// Kept off the network alone, or also apart from the user's files and processes; or in a
// container that is its sandbox, made by those who run it.
enum class SandboxKind { OffTheNetwork, Apart, Container };

struct OfficeSandbox {
    // The office's own folder, read-write: its profile, its deck, its HOME and its /tmp.
    // Empty: the office sees the user's files as they are, and is kept off the network alone.
    std::string folder;
    // Besides the system's installation and configuration, read-only where they are: the
    // X server's socket and cookie, the user's own fonts. Missing ones are skipped.
    std::vector<std::string> readOnly;
    // The most data (RLIMIT_DATA) the office may have, in bytes; 0 for no bound.
    unsigned long long dataLimit = 0;
    // The container is the sandbox: no bwrap, the bounds alone.
    bool container = false;

    bool apart() const { return !container && !folder.empty(); }
    SandboxKind kind() const {
        return container ? SandboxKind::Container
               : apart() ? SandboxKind::Apart
                         : SandboxKind::OffTheNetwork;
    }
    // Where its /tmp is to us; empty when it is ours.
    std::string tmp() const { return apart() ? folder + "/tmp" : std::string(); }
    std::string home() const { return folder + "/home"; }
    std::string passwd() const { return folder + "/passwd"; }
    std::string group() const { return folder + "/group"; }
};

// bwrap's command line that runs `command` in `sandbox`. One apart dies with the thread that
// starts it; its processes stay in the starter's process group, and those of one apart die
// with the sandbox's first. Apart, `command` has an environment of its own: `environment`
// ("NAME=value") and, of this process's, only what the office needs (kPassedToTheOffice).
std::vector<std::string> sandboxed(const OfficeSandbox& sandbox,
                                   const std::vector<std::string>& command,
                                   const std::vector<std::string>& environment = {});

// What an office apart is told of this process's environment: its path, language and
// display, nothing of the caller's tokens or settings.
inline constexpr const char* kPassedToTheOffice[] = {"PATH",         "LANG",
                                                     "LANGUAGE",     "LC_ALL",
                                                     "LC_CTYPE",     "LC_MESSAGES",
                                                     "LC_NUMERIC",   "LC_TIME",
                                                     "LC_COLLATE",   "LC_MONETARY",
                                                     "LC_PAPER",     "LC_MEASUREMENT",
                                                     "TZ",           "DISPLAY",
                                                     "XAUTHORITY",   "DBUS_SESSION_BUS_ADDRESS",
                                                     "PULSE_SERVER", "PULSE_LATENCY_MSEC"};

// Who an office runs as: this process's user; or, run as root, for an office apart the
// machine's user of no privilege ("nobody"), who then owns the sandbox's folder: a deck
// that takes its office over is nobody on the machine.
struct OfficeUser {
    uid_t uid;
    gid_t gid;
};
OfficeUser officeUser(const OfficeSandbox* sandbox);
// That user, when this process is root; nothing otherwise.
std::optional<OfficeUser> unprivilegedUser();

// Makes the folders the sandbox binds, its office's own; throws EChildStart when it cannot.
void prepareSandbox(const OfficeSandbox& sandbox);

// Nothing when bwrap can make a sandbox of that kind here; else why not, and what the machine
// lacks.
std::string sandboxRefusal(SandboxKind kind);

// Nothing when an office off the network can reach `display`, whose server's socket files
// are in `sockets`; else why not.
std::string displayRefusal(const std::string& display,
                           const std::string& sockets = "/tmp/.X11-unix");

// The user's own font folders and font configuration, for `readOnly`.
std::vector<std::string> userFontFolders();

}  // namespace vistrello::impress
