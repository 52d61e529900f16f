#pragma once

// A program this process starts and owns: started with exactly the arguments, environment
// and descriptors given, ended (bounded) when its owner is done with it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"

namespace vistrello {

struct ChildSpec {
    // The program first; a name without a slash is looked up on PATH.
    std::vector<std::string> arguments;
    // NAME=VALUE settings added to this process's environment, replacing its own; and
    // names left out of it.
    std::vector<std::string> setEnvironment;
    std::vector<std::string> unsetEnvironment;
    // {ours, theirs}: our descriptor becomes the child's. Every other one is closed, and the
    // standard ones not given read and write /dev/null.
    std::vector<std::pair<int, int>> descriptors;
    // SIGTERM when this process dies. Linux sends it when the *thread* that started the child
    // ends: only for children started on a thread that lives as long as the process.
    bool dieWithParent = false;
    enum class Group { Ours, Own, Session };
    // Its own process group lets it be ended with the helpers it starts, and keeps Ctrl-C in
    // our terminal ours to handle; its own session also outlives a hang-up of it.
    Group group = Group::Ours;
    // The umask the child gets, computed in the child from this process's own at that moment
    // (no other thread of ours can make a file meanwhile). Null keeps ours.
    mode_t (*umaskFrom)(mode_t ours) = nullptr;
    // Its data segment's limit in bytes (RLIMIT_DATA), which its own children inherit; 0 for
    // ours.
    unsigned long long dataLimit = 0;
};

// The program could not be started: its name and the system's reason.
class EChildStart : public Exception {
public:
    explicit EChildStart(const std::string& message)
        : Exception(message, FailureKind::OfficeUnavailable) {}
};

class ChildProcess {
public:
    ChildProcess() = default;
    // Returns once the program runs (exec succeeded); throws EChildStart otherwise.
    explicit ChildProcess(const ChildSpec& spec);
    ~ChildProcess() { stop(); }
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    explicit operator bool() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // False once it has ended; its wait status is then kept.
    bool running();
    std::optional<int> status() const { return status_; }
    // True once it has ended, within `limit`.
    bool waitFor(std::chrono::milliseconds limit);
    // Signals it (its whole group when it has one of its own).
    void signal(int number);
    // SIGTERM, up to `grace` to end, then SIGKILL; reaped either way.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(2));
    // SIGKILL and reaped.
    void kill();

private:
    pid_t pid_ = -1;
    bool ownGroup_ = false;
    std::optional<int> status_;
};

}  // namespace vistrello
