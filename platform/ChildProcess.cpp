#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace vistrello {

namespace {

using namespace std::chrono_literals;

// Above every number a child is given: descriptors are moved out of the way there first.
constexpr int kParkedDescriptors = 64;

std::string nameOf(const std::string& variable) { return variable.substr(0, variable.find('=')); }

// Compares names alone: an inherited A=1 is dropped when A=2 is to be set or A is to be left out.
// The settings go in last, so a name in both lists ends up set.
std::vector<std::string> environmentFor(const ChildSpec& spec) {
    std::vector<std::string> result;
    for (char** variable = environ; *variable; ++variable) {
        const std::string name = nameOf(*variable);
        const auto named = [&name](const std::string& other) { return nameOf(other) == name; };
        if (std::ranges::none_of(spec.setEnvironment, named) &&
            std::ranges::find(spec.unsetEnvironment, name) == spec.unsetEnvironment.end())
            result.push_back(*variable);
    }
    result.insert(result.end(), spec.setEnvironment.begin(), spec.setEnvironment.end());
    return result;
}

// The pointers lead into the strings themselves, so `texts` must outlive them unchanged. The
// closing null marks the end for exec.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: only async-signal-safe calls until exec. A failure is written to `report`
// as its errno.
[[noreturn]] void becomeChild(const ChildSpec& spec, pid_t parent, int report, char** argv,
                              char** envp) {
    // Holds `report` by reference, so it still writes to the right descriptor after the pipe is
    // moved below. errno is saved before the write can change it.
    const auto fail = [&report] {
        const int error = errno;
        [[maybe_unused]] const auto written = ::write(report, &error, sizeof error);
        ::_exit(127);
    };
    if (spec.dieWithParent) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that ended before the prctl call would never trigger the signal; a different
        // parent number reveals that.
        if (::getppid() != parent) ::_exit(127);
    }
    if (spec.group == ChildSpec::Group::Own) ::setpgid(0, 0);
    if (spec.group == ChildSpec::Group::Session) ::setsid();
    // The umask can only be read by setting one, so 0 stands in for a moment while the old value
    // is handed over.
    if (spec.umaskFrom) ::umask(spec.umaskFrom(::umask(0)));
    if (spec.dataLimit) {
        const rlimit limit{spec.dataLimit, spec.dataLimit};
        if (::setrlimit(RLIMIT_DATA, &limit) != 0) fail();
    }
    // Ours to handle here (Ctrl-C, a closed pipe) is the child's own to handle there.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    // Moved to 64 or above, so that a dup2 onto one of the child's numbers cannot overwrite the
    // pipe.
    report = ::fcntl(report, F_DUPFD_CLOEXEC, kParkedDescriptors);
    if (report < 0) ::_exit(127);
    int highest = STDERR_FILENO;
    int parked[16];
    const std::size_t count = std::min<std::size_t>(spec.descriptors.size(), 16);
    for (std::size_t i = 0; i < count; ++i) {
        // All are parked before any is placed: with {3, 4} and {4, 3}, placing the first directly
        // would destroy the source of the second.
        parked[i] = ::fcntl(spec.descriptors[i].first, F_DUPFD, kParkedDescriptors);
        if (parked[i] < 0) fail();
    }
    bool given[3] = {false, false, false};
    for (std::size_t i = 0; i < count; ++i) {
        const int theirs = spec.descriptors[i].second;
        // The copy dup2 makes has no close-on-exec flag, so it stays open in the new program.
        if (::dup2(parked[i], theirs) < 0) fail();
        highest = std::max(highest, theirs);
        if (theirs <= STDERR_FILENO) given[theirs] = true;
    }
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) fail();
    for (int standard = 0; standard <= STDERR_FILENO; ++standard)
        if (!given[standard] && ::dup2(null, standard) < 0) fail();
    ::close_range(static_cast<unsigned>(highest) + 1, static_cast<unsigned>(report) - 1, 0);
    ::close_range(static_cast<unsigned>(report) + 1, ~0U, 0);
    ::execvpe(argv[0], argv, envp);
    // Reached only when exec failed, as a successful one does not return.
    fail();
    ::_exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const ChildSpec& spec) {
    // Copied and laid out before the fork, because allocating memory is not async-signal-safe in
    // the child.
    std::vector<std::string> arguments = spec.arguments;
    std::vector<std::string> environment = environmentFor(spec);
    std::vector<char*> argv = pointersTo(arguments), envp = pointersTo(environment);
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    if (arguments.empty() || spec.descriptors.size() > 16)
        throw EChildStart("cannot start a program: no program named, or too many descriptors");
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
        throw EChildStart("cannot start " + program + ": " + std::strerror(errno));
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) becomeChild(spec, parent, report[1], argv.data(), envp.data());
    ::close(report[1]);
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        throw EChildStart("cannot start " + program + ": " + std::strerror(error));
    }
    // Either side may run first: the group exists as soon as either has made it.
    if (spec.group == ChildSpec::Group::Own) ::setpgid(pid, pid);
    pid_ = pid;
    // A session leader leads its own group too, numbered like itself, so both cases can be
    // signalled through -pid_.
    ownGroup_ = spec.group != ChildSpec::Group::Ours;
    int error = 0;
    ssize_t got;
    do got = ::read(report[0], &error, sizeof error);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    // The failed child is reaped here, since the destructor does not run for a constructor that
    // throws.
    if (got > 0) {
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        throw EChildStart("cannot start " + program + ": " + std::strerror(error));
    }
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      ownGroup_(other.ownGroup_),
      status_(std::exchange(other.status_, std::nullopt)) {}

// A child already held is stopped first, which can take the whole default grace of stop();
// otherwise nobody would own it any more.
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        stop();
        pid_ = std::exchange(other.pid_, -1);
        ownGroup_ = other.ownGroup_;
        status_ = std::exchange(other.status_, std::nullopt);
    }
    return *this;
}

bool ChildProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    const pid_t got = ::waitpid(pid_, &status, WNOHANG);
    if (got == 0 || (got < 0 && errno == EINTR)) return true;
    // Reaped by another than us, it has ended all the same (with no status of its own to
    // tell), and its number may be another process's now: it is signalled no more.
    status_ = got == pid_ ? status : W_EXITCODE(255, 0);
    return false;
}

// Looks every 10 ms, and at least once: a limit of 0 still notices a child that has ended.
bool ChildProcess::waitFor(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void ChildProcess::signal(int number) {
    // Once reaped, its number may be another process's.
    if (pid_ > 0 && !status_) ::kill(ownGroup_ ? -pid_ : pid_, number);
}

void ChildProcess::stop(std::chrono::milliseconds grace) {
    if (!running()) return;
    signal(SIGTERM);
    if (!waitFor(grace)) kill();
}

void ChildProcess::kill() {
    if (pid_ <= 0 || status_) return;
    signal(SIGKILL);
    int status = 0;
    // Waits without a limit, since SIGKILL cannot be caught or ignored; an interrupted wait is
    // taken up again.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    status_ = status;
}

}  // namespace vistrello
