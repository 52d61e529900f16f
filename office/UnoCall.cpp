/*
 * Bounds the time of a call into the office and turns its failures into the program's own errors.
 * A Watchdog lives as long as one call: its thread sleeps until the destructor wakes it, the limit
 * passes or giveUp answers true, and in the last two cases it kills the office's process group.
 * The caller then reads fired and gaveUp to pick between the two error builders here.
 */
#include "UnoCall.h"

#include <signal.h>

#include <com/sun/star/lang/DisposedException.hpp>
#include <cstdlib>
#include <cstring>

namespace vistrello::impress {

Exception unoFailure(std::exception_ptr failure) {
    try {
        // Rethrown only to be sorted by type. DisposedException derives from the UNO Exception
        // below, so it has to be caught first or its kind would be lost.
        std::rethrow_exception(failure);
    } catch (const com::sun::star::lang::DisposedException&) {
        return Exception("LibreOffice stopped answering", FailureKind::OfficeDied);
    } catch (const com::sun::star::uno::Exception& error) {
        return Exception("LibreOffice failed: " + toStdString(error.Message));
    } catch (const Exception& error) {
        return error;
    } catch (const std::exception& error) {
        return Exception(error.what());
    } catch (...) {
        return Exception("Unexpected failure");
    }
}

EAutomationError officeFrozen(const OfficeStep& step) {
    return EAutomationError("LibreOffice stopped answering while " + std::string(step.doing) +
                                " (no answer within " + std::to_string(step.limit.count()) +
                                " seconds)",
                            FailureKind::OfficeFrozen);
}

EAutomationError officeGivenUp(const OfficeStep& step) {
    return EAutomationError("LibreOffice was stopped while " + std::string(step.doing),
                            FailureKind::Stopped);
}

Watchdog::Watchdog(pid_t group, const OfficeStep& step, std::function<bool()> giveUp) {
    // No thread starts then: kill on -0 would signal the program's own process group.
    if (group <= 0) return;
    // The tests freeze the office at one step this way, as a hung office would be.
    if (const char* freeze = std::getenv("VISTRELLO_TEST_FREEZE_OFFICE");
        freeze && std::strcmp(freeze, step.doing) == 0)
        ::kill(-group, SIGSTOP);
    thread_ = std::thread([this, group, limit = step.limit, giveUp = std::move(giveUp)] {
        using namespace std::chrono_literals;
        // Asked often enough that a stop is seen within about a second, also in a long load.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        // True once finished_ is set, which ends the thread without a kill. Without giveUp the
        // first wait already lasts the whole limit.
        while (!done_.wait_for(lock, giveUp ? 200ms : limit, [this] { return finished_; })) {
            const bool stop = giveUp && giveUp();
            if (stop || std::chrono::steady_clock::now() >= deadline) {
                // Set before fired_, and both before the kill, so whoever sees the call fail and
                // fired_ true also reads the right cause.
                gaveUp_ = stop;
                fired_ = true;
                ::kill(-group, SIGKILL);
                return;
            }
        }
    });
}

Watchdog::~Watchdog() {
    {
        // Under the mutex, the flag cannot change between the thread's check and its sleep, where
        // the wake-up would be missed.
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vistrello::impress
