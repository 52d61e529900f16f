#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "DispatchObject.h"

namespace vistrello::impress {

namespace css = com::sun::star;
using rtl::OUString;

// How long one call into the office may take before the office counts as frozen.
inline constexpr std::chrono::seconds kCallTimeout{10};

// An office of this tool's own: a private profile, and a pipe with a fresh random name
// for every start that only this user can reach. The user's everyday office is never
// attached to or told to quit.
class ImpressOffice {
public:
    ImpressOffice();
    ~ImpressOffice();
    ImpressOffice(const ImpressOffice&) = delete;
    ImpressOffice& operator=(const ImpressOffice&) = delete;

    // Connects to the office an earlier job of ours left running, if it is ours alone
    // and answers in time; an office that does not is ended.
    bool attach();
    // Starts a new office and connects to it; throws when that fails.
    void start();
    bool connected() const { return context_.is(); }

    css::uno::Reference<css::frame::XDesktop2> desktop() const;
    std::string version();
    // Terminates the office and waits, bounded, until it is gone.
    void quit();
    // Gives up on an office that does not answer: ends it by force.
    void kill();
    // False once the office's process is gone.
    bool running() const;
    // Whether the process is one of this office's.
    bool owns(pid_t process) const;

    // Runs a call into the office; if it has not returned in time, the office is ended
    // so that the call fails instead of hanging the job.
    template <class Call>
    auto guarded(std::chrono::seconds timeout, Call&& call) -> decltype(call()) {
        Watchdog watchdog(group_, timeout);
        try {
            return call();
        } catch (...) {
            if (watchdog.fired()) {
                kill();
                throw EAutomationError("LibreOffice stopped answering (no answer within " +
                                       std::to_string(timeout.count()) + " seconds)");
            }
            throw;
        }
    }

private:
    class Watchdog {
    public:
        Watchdog(pid_t group, std::chrono::seconds timeout);
        ~Watchdog();
        bool fired() const { return fired_; }

    private:
        std::mutex mutex_;
        std::condition_variable done_;
        bool finished_ = false;
        std::atomic<bool> fired_ = false;
        std::thread thread_;
    };

    bool resolveOnce();
    bool pipeIsOurOfficeAlone() const;
    void spawnOffice();
    void watchOverOffice();
    void stopWatching();
    void writeRecord() const;
    void readRecord();
    void forgetOffice();

    std::string profile_;
    std::string profileUrl_;
    std::string pipeName_;
    pid_t group_ = -1;  // the office's process group, named after its first process
    bool ourChild_ = false;
    pid_t watcher_ = -1;  // ends the office if this process dies
    int watcherPipe_ = -1;
    css::uno::Reference<css::uno::XComponentContext> local_;
    css::uno::Reference<css::uno::XComponentContext> context_;
};

}  // namespace vistrello::impress
