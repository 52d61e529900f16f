#pragma once

// The one door into the office: every UNO call goes through it with a time limit of its
// own, and an office that has not answered in time is ended. UNO's failures and texts
// become ours here too.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <rtl/ustring.hxx>
#include <string>
#include <thread>
#include <type_traits>

#include "DispatchObject.h"

namespace vistrello::impress {

using rtl::OUString;

// The program's texts are UTF-8; UNO's are UTF-16.
inline rtl::OUString toOUString(const std::string& text) {
    return rtl::OUString::fromUtf8(rtl::OString(text.c_str(), static_cast<sal_Int32>(text.size())));
}

inline std::string toStdString(const rtl::OUString& text) { return text.toUtf8().getStr(); }

// A failed call into the office as our error, with its kind, for the caller's error box.
Exception unoFailure(std::exception_ptr failure);

// One call into the office: what it is doing, for the error box, and how long it may take.
struct OfficeStep {
    const char* doing;  // "loading the presentation"
    std::chrono::seconds limit;
};

// How long most calls may take before the office counts as frozen.
inline constexpr std::chrono::seconds kCallTimeout{10};

// Ends the office's process group when a call has not returned within its limit, or as
// soon as `giveUp` says so.
class Watchdog {
public:
    Watchdog(pid_t group, const OfficeStep& step, std::function<bool()> giveUp = {});
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;
    bool fired() const { return fired_; }
    bool gaveUp() const { return gaveUp_; }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_ = false;
    std::atomic<bool> fired_ = false;
    std::atomic<bool> gaveUp_ = false;
    std::thread thread_;
};

// The error of a call the office did not answer in time.
EAutomationError officeFrozen(const OfficeStep& step);
// The error of a call given up on, the office ended, because the job was to stop.
EAutomationError officeGivenUp(const OfficeStep& step);

// Runs `call` under a watchdog on the office's process group. A call that the watchdog cut
// short fails with officeFrozen (or officeGivenUp), whether it came back with an error or
// with a value: the office is gone either way, and `endOffice` forgets it. When `giveUp`
// already says so, the call is not made.
template <class Call, class EndOffice>
auto callOffice(pid_t group, const OfficeStep& step, Call&& call, EndOffice&& endOffice,
                std::function<bool()> giveUp = {}) -> decltype(call()) {
    if (giveUp && giveUp()) {
        endOffice();
        throw officeGivenUp(step);
    }
    Watchdog watchdog(group, step, std::move(giveUp));
    const auto checkAnswered = [&] {
        if (!watchdog.fired()) return;
        endOffice();
        throw watchdog.gaveUp() ? officeGivenUp(step) : officeFrozen(step);
    };
    if constexpr (std::is_void_v<decltype(call())>) {
        try {
            call();
        } catch (...) {
            checkAnswered();
            throw;
        }
        checkAnswered();
    } else {
        auto result = [&] {
            try {
                return call();
            } catch (...) {
                checkAnswered();
                throw;
            }
        }();
        checkAnswered();
        return result;
    }
}

}  // namespace vistrello::impress
