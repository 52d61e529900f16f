#pragma once

// The office process of this program: its private profile, its start with a pipe of its
// own, the checks on that pipe, and the watcher that ends it if this program dies.

#include <sys/types.h>

#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <string>

#include "UnoCall.h"

namespace vistrello::impress {

namespace css = com::sun::star;

// An office of this tool's own: a private profile that no other running Vistrello holds, and
// a pipe with a fresh random name for every start that only this user can reach. The user's
// everyday office is never attached to or told to quit, nor is another Vistrello's office.
class OfficeProcess {
public:
    OfficeProcess();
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
        return callOffice(group_, step, std::forward<Call>(call), [this] { kill(); });
    }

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

private:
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
    int ownerLock_ = -1;  // held while this process owns the profile
    std::string pipeName_;
    pid_t group_ = -1;  // the office's process group, named after its first process
    bool ourChild_ = false;
    pid_t watcher_ = -1;  // ends the office if this process dies
    int watcherPipe_ = -1;
    css::uno::Reference<css::uno::XComponentContext> local_;
    css::uno::Reference<css::uno::XComponentContext> context_;
};

}  // namespace vistrello::impress
