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

// An office of this tool's own: a private profile and a pipe named after the user, so
// the user's everyday office is never attached to or told to quit.
class ImpressOffice {
public:
    ImpressOffice();
    ~ImpressOffice();
    ImpressOffice(const ImpressOffice&) = delete;
    ImpressOffice& operator=(const ImpressOffice&) = delete;

    // One connection attempt to an office already accepting on our pipe.
    bool attach();
    // Starts a new office as our child and connects to it; throws when that fails.
    void start();
    bool connected() const { return context_.is(); }

    css::uno::Reference<css::frame::XDesktop2> desktop() const;
    std::string version() const;
    // Terminates the office and waits, bounded, until it is gone.
    void quit();

    // Gives up on an office that does not answer: ends our child by force.
    void kill();

    // Runs a call into the office; if it has not returned in time, the office is ended
    // so that the call fails instead of hanging the job.
    template <class Call>
    auto guarded(std::chrono::seconds timeout, Call&& call) -> decltype(call()) {
        Watchdog watchdog(child_, timeout);
        try {
            return call();
        } catch (...) {
            if (watchdog.fired()) {
                kill();
                throw EAutomationError("LibreOffice did not answer within " +
                                       std::to_string(timeout.count()) + " seconds");
            }
            throw;
        }
    }

private:
    class Watchdog {
    public:
        Watchdog(pid_t office, std::chrono::seconds timeout);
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
    void waitUntilGone();

    std::string pipeName_;
    std::string profileUrl_;
    pid_t child_ = -1;
    css::uno::Reference<css::uno::XComponentContext> local_;
    css::uno::Reference<css::uno::XComponentContext> context_;
};

}  // namespace vistrello::impress
