#include "UnoCall.h"

#include <signal.h>

#include <com/sun/star/lang/DisposedException.hpp>
#include <cstdlib>
#include <cstring>

namespace vistrello::impress {

std::string describeUnoFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const com::sun::star::lang::DisposedException&) {
        return "LibreOffice stopped answering";
    } catch (const com::sun::star::uno::Exception& error) {
        return "LibreOffice failed: " + toStdString(error.Message);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unexpected failure";
    }
}

EAutomationError officeFrozen(const OfficeStep& step) {
    return EAutomationError("LibreOffice stopped answering while " + std::string(step.doing) +
                            " (no answer within " + std::to_string(step.limit.count()) +
                            " seconds)");
}

Watchdog::Watchdog(pid_t group, const OfficeStep& step) {
    if (group <= 0) return;
    // The tests freeze the office at one step this way, as a hung office would be.
    if (const char* freeze = std::getenv("VISTRELLO_TEST_FREEZE_OFFICE");
        freeze && std::strcmp(freeze, step.doing) == 0)
        ::kill(-group, SIGSTOP);
    thread_ = std::thread([this, group, limit = step.limit] {
        std::unique_lock lock(mutex_);
        if (!done_.wait_for(lock, limit, [this] { return finished_; })) {
            fired_ = true;
            ::kill(-group, SIGKILL);
        }
    });
}

Watchdog::~Watchdog() {
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    done_.notify_all();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vistrello::impress
