#pragma once

// The office process of this program: attached to, started, quit or ended, on the profile
// this process holds.

#include <sys/types.h>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "ChildProcess.h"
#include "DataWatch.h"
#include "OfficePipe.h"
#include "OfficeSandbox.h"
#include "OfficeWatcher.h"
#include "ProfileSlot.h"
#include "UnoCall.h"

namespace vistrello::impress {

namespace css = com::sun::star;

// An office of this tool's own: a private profile that no other running Vistrello holds, and
// a pipe with a fresh random name for every start that only this user can reach. The user's
// everyday office is never attached to or told to quit, nor is another Vistrello's office.
class OfficeProcess {
public:
    // On a profile slot of the user's, or on the profile folder given; in `sandbox` when
    // there is one.
    explicit OfficeProcess(const std::string& profile = {},
                           std::optional<OfficeSandbox> sandbox = {});
    ~OfficeProcess();
    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    // Connects to the office an earlier job of ours left running, if it is ours alone
    // and answers in time; an office that does not is ended.
    bool attach();
    // Starts a new office and connects to it; throws when that fails.
    void start();

    // Every call into the office goes through here: see callOffice.
    template <class Call>
    auto call(const OfficeStep& step, Call&& call) -> decltype(call()) {
        return callOffice(
            group_, step, std::forward<Call>(call), [this] { kill(); }, giveUp());
    }
    // From now on the office is ended, and its calls fail, as soon as `asked` says so.
    void giveUpWhen(std::function<bool()> asked);

    css::uno::Reference<css::uno::XComponentContext> context() const;
    css::uno::Reference<css::frame::XDesktop2> desktop();
    // Terminates the office and waits, bounded, until it is gone.
    void quit();
    // Gives up on an office that does not answer: ends it by force.
    void kill();
    // False once the office's process is gone.
    bool running() const;
    // Whether the process is one of this office's.
    bool owns(pid_t process) const;
    // With a data limit: a deck begins, and why it failed if that was for the limit.
    void beginDeck();
    // A file of this run's that goes if this process dies before it removes it itself.
    void removeWhenGone(const std::string& path) { watcher_.removeWhenGone(path); }
    std::optional<std::string> dataLimitReached() const;

private:
    bool resolveOnce();
    std::function<bool()> giveUp() const;
    void forgetOffice();

    ProfileSlot profile_;
    std::optional<OfficeSandbox> sandbox_;
    OfficePipe pipe_;
    pid_t group_ = -1;    // the office's process group, named after its first process
    ChildProcess child_;  // that process, when this one started it
    OfficeWatcher watcher_;
    std::optional<DataWatch> data_;  // the office this process started, with a data limit
    std::string tmp_;                // its temporary files, when it has no /tmp of its own
    css::uno::Reference<css::uno::XComponentContext> local_;
    css::uno::Reference<css::uno::XComponentContext> context_;
    mutable std::mutex giveUpMutex_;  // the office may start on a thread of its own
    std::function<bool()> giveUp_;
};

}  // namespace vistrello::impress
