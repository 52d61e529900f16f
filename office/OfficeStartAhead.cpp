/*
 * Runs an office start on a background thread and holds the result until its fate is decided.
 * begin() launches run(), which attaches to an office or starts one, then sleeps on decided_ until
 * take() or notNeeded() sets its flag. mutex_ guards the three flags, and running_ stays true
 * until the thread is done with the office.
 */
#include "OfficeStartAhead.h"

#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/util/XCloseable.hpp>

#include "OfficeProcess.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

constexpr OfficeStep kReady{"getting Impress ready", 30s};

// An empty presentation, made and closed unseen, loads Impress into the office.
void getImpressReady(OfficeProcess& office) {
    const auto desktop = office.desktop();
    office.call(kReady, [&] {
        css::beans::PropertyValue hidden;
        hidden.Name = "Hidden";
        hidden.Value <<= true;
        Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
        Reference<css::util::XCloseable> document(
            loader->loadComponentFromURL("private:factory/simpress", "_blank", 0, {&hidden, 1}),
            UNO_QUERY);
        if (document.is()) document->close(true);
    });
}

}  // namespace

OfficeStartAhead::OfficeStartAhead(std::function<std::shared_ptr<OfficeProcess>()> office)
    : office_(std::move(office)) {}

OfficeStartAhead::~OfficeStartAhead() {
    // Without this the thread could wait on decided_ for good, and the join below would never
    // return.
    notNeeded();
    if (thread_.joinable()) thread_.join();
}

void OfficeStartAhead::begin() {
    std::lock_guard lock(mutex_);
    wanted_ = true;
    if (running_) return;
    // running_ turns false only in run()'s last hold of mutex_, so joining under the lock cannot
    // deadlock.
    if (thread_.joinable()) thread_.join();  // over already
    running_ = true;
    taken_ = false;
    thread_ = std::thread([this] { run(); });
}

void OfficeStartAhead::notNeeded() {
    {
        std::lock_guard lock(mutex_);
        wanted_ = false;
    }
    decided_.notify_all();
}

void OfficeStartAhead::take() {
    {
        std::lock_guard lock(mutex_);
        taken_ = true;
    }
    decided_.notify_all();
    // Joined with the lock released, since run() needs mutex_ to see taken_ and finish.
    if (thread_.joinable()) thread_.join();
}

bool OfficeStartAhead::running() {
    std::lock_guard lock(mutex_);
    return running_;
}

void OfficeStartAhead::run() {
    std::shared_ptr<OfficeProcess> office;
    bool started = false;
    // Any failure here is the job's to meet and report, as without a start ahead.
    try {
        office = office_();
        if (!office->attach()) {
            office->start();
            // Set before Impress is loaded, so an office whose loading fails is still ended when
            // no job takes it; one merely attached to is left running.
            started = true;
            getImpressReady(*office);
        }
    } catch (...) {
    }
    std::unique_lock lock(mutex_);
    decided_.wait(lock, [this] { return taken_ || !wanted_; });
    if (!taken_ && started) {
        // Ending the office happens unlocked, so running() and notNeeded() need not wait for it.
        lock.unlock();
        try {
            office->quit();
        } catch (...) {
        }
        lock.lock();
    }
    running_ = false;
}

}  // namespace vistrello::impress
