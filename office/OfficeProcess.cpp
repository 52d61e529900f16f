#include "OfficeProcess.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/frame/Desktop.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <rtl/bootstrap.hxx>
#include <thread>

#include "ModulePaths.h"
#include "OfficeSpawn.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

// A folder of this user's alone in the system's temporary folder.
std::string makeTmpFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base && *base == '/' ? base : "/tmp") + "/vistrello-office-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw EAutomationError("LibreOffice cannot start: no temporary folder can be made in " +
                                   pattern.substr(0, pattern.rfind('/')) + ": " +
                                   std::strerror(errno),
                               FailureKind::OfficeUnavailable);
    return pattern;
}

constexpr auto kStartTimeout = 60s;
constexpr auto kQuitTimeout = 15s;

constexpr OfficeStep kConnect{"starting", kCallTimeout};
constexpr OfficeStep kQuit{"quitting", kQuitTimeout};

}  // namespace

OfficeProcess::OfficeProcess(const std::string& profile, std::optional<OfficeSandbox> sandbox)
    : profile_(profile), sandbox_(std::move(sandbox)) {
    // An office that dies mid-call would otherwise end this process with SIGPIPE on the
    // bridge's next write, instead of the call failing.
    std::signal(SIGPIPE, SIG_IGN);
    // The profile is ours alone: an office its record names was left by a Vistrello that
    // has died.
    if (const auto record = profile_.readRecord();
        record && isOurOffice(record->group, profile_.url())) {
        pipe_ = OfficePipe(record->pipe, sandbox_ ? sandbox_->tmp() : std::string(),
                           officeUser(sandbox_ ? &*sandbox_ : nullptr).uid);
        group_ = record->group;
    }
    // Without this the local bootstrap seems to work and the first office call crashes.
    rtl::Bootstrap::set(
        OUString("URE_BOOTSTRAP"),
        toOUString(std::string("vnd.sun.star.pathname:") + kOfficeProgramDir + "/fundamentalrc"));
    local_ = cppu::defaultBootstrap_InitialComponentContext();
}

// The program is closing: an office a failed job left running is ended at once. It holds
// nothing to save, as its deck is loaded read-only.
OfficeProcess::~OfficeProcess() { kill(); }

void OfficeProcess::forgetOffice() {
    if (data_) data_->stop();
    if (!tmp_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(tmp_, ignored);
        tmp_.clear();
    }
    pipe_.removeSocket();
    context_.clear();
    group_ = -1;
    child_ = ChildProcess();
    profile_.forgetRecord();
}

bool OfficeProcess::resolveOnce() {
    try {
        Reference<css::bridge::XUnoUrlResolver> resolver =
            css::bridge::UnoUrlResolver::create(local_);
        Reference<css::uno::XInterface> remote = resolver->resolve(
            toOUString("uno:" + pipe_.connectString() + "StarOffice.ComponentContext"));
        context_.set(remote, UNO_QUERY_THROW);
        return true;
    } catch (const css::uno::Exception&) {
        context_.clear();
        return false;
    }
}

bool OfficeProcess::attach() {
    if (group_ <= 0 || pipe_.empty()) return false;
    try {
        // A dying office may still accept, and then fail its first call.
        if (context_.is() ||
            (pipe_.servedOnlyBy(group_) && call(kConnect, [this] { return resolveOnce(); }))) {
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

void OfficeProcess::start() {
    const std::string soffice = std::string(kOfficeProgramDir) + "/soffice";
    if (::access(soffice.c_str(), X_OK) != 0 ||
        ::access((std::string(kOfficeProgramDir) + "/libsdlo.so").c_str(), R_OK) != 0)
        throw EAutomationError(
            "LibreOffice Impress is needed to show the presentation, but it is not installed.\n"
            "Install it with: sudo apt-get install libreoffice-impress");
    // An office still running on our profile would take this start over and go on.
    kill();
    // So would anyone else's socket under the office's own pipe name, and never answer.
    const std::string singleInstance = singleInstanceSocket(profile_.url());
    struct stat info {};
    if (::lstat(singleInstance.c_str(), &info) == 0 && info.st_uid != ::getuid())
        throw EAutomationError("LibreOffice cannot start: " + singleInstance +
                                   " belongs to another user; ask the administrator to remove it",
                               FailureKind::OfficeUnavailable);

    pipe_ = OfficePipe::random(sandbox_ ? sandbox_->tmp() : std::string(),
                               officeUser(sandbox_ ? &*sandbox_ : nullptr).uid);
    // An office ended by force leaves its temporary files: in a folder of ours, they go with
    // it. One apart has a /tmp of its own.
    if (!sandbox_ || !sandbox_->apart()) tmp_ = makeTmpFolder();
    try {
        child_ = spawnOffice(profile_.url(), pipe_.connectString(), sandbox_ ? &*sandbox_ : nullptr,
                             tmp_);
    } catch (...) {
        forgetOffice();
        throw;
    }
    group_ = child_.pid();
    try {
        pipe_.linkSocket();
    } catch (...) {
        kill();
        throw;
    }
    profile_.writeRecord({pipe_.name(), group_});
    data_.reset();
    if (sandbox_ && sandbox_->dataLimit) data_.emplace(group_, sandbox_->dataLimit);
    watcher_.start(group_, pipe_.socketPaths(), tmp_);

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    for (;;) {
        if (!child_.running()) {
            const int status = child_.status().value_or(-1);
            watcher_.stop();
            forgetOffice();
            throw EAutomationError(
                "LibreOffice ended while starting (exit status " +
                    std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")",
                FailureKind::OfficeUnavailable);
        }
        if (const auto asked = giveUp(); asked && asked()) {
            kill();
            throw officeGivenUp(kConnect);
        }
        // An office that accepts but does not answer is frozen, not ended.
        if (pipe_.servedOnlyBy(group_) && call(kConnect, [this] { return resolveOnce(); })) return;
        if (std::chrono::steady_clock::now() > deadline) {
            kill();
            throw EAutomationError("LibreOffice did not start within 60 seconds",
                                   FailureKind::OfficeUnavailable);
        }
        std::this_thread::sleep_for(50ms);
    }
}

void OfficeProcess::giveUpWhen(std::function<bool()> asked) {
    std::lock_guard lock(giveUpMutex_);
    giveUp_ = std::move(asked);
}

std::function<bool()> OfficeProcess::giveUp() const {
    std::lock_guard lock(giveUpMutex_);
    return giveUp_;
}

Reference<css::uno::XComponentContext> OfficeProcess::context() const {
    if (!context_.is())
        throw EAutomationError("LibreOffice is not running", FailureKind::OfficeDied);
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
        const bool gone = child_ ? !child_.running() : !isOurOffice(group_, profile_.url());
        if (gone) {
            watcher_.stop();
            forgetOffice();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    kill();
}

bool OfficeProcess::running() const { return isOurOffice(group_, profile_.url()); }

bool OfficeProcess::owns(pid_t process) const {
    return group_ > 0 && ::getpgid(process) == group_ && isOurOffice(process, profile_.url());
}

void OfficeProcess::beginDeck() {
    if (data_) data_->restart();
}

std::optional<std::string> OfficeProcess::dataLimitReached() const {
    return data_ ? data_->limitReached() : std::nullopt;
}

void OfficeProcess::kill() {
    context_.clear();
    if (child_) {
        child_.kill();
    } else if (group_ > 0 && isOurOffice(group_, profile_.url())) {
        // Another process of ours started it: it is gone once /proc says so.
        ::kill(-group_, SIGKILL);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (isOurOffice(group_, profile_.url()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
    }
    watcher_.stop();
    if (group_ > 0) forgetOffice();
}

}  // namespace vistrello::impress
