/*
 * Tells when a slide show has painted and when the screen has come to rest, by two separate
 * routes. Paints are counted in ShowEvents as the show calls slideAnimationsEnded(), and waiters
 * sleep on its condition variable; the screen calls go to screen_ and never touch that count. A
 * caller notes paints(), sets off a change, then hands the number to waitForPaint().
 */
#include "PaintWatch.h"

#include <condition_variable>
#include <cppuhelper/implbase1.hxx>
#include <mutex>

namespace vistrello::impress {

namespace css = com::sun::star;
using namespace std::chrono_literals;
using css::uno::Reference;
using rtl::OUString;

namespace {

// The screen counts as settled once it has held still this long, waited for at most so long.
constexpr auto kStill = 300ms;
constexpr auto kStillTimeout = 3s;

}  // namespace

// What the show reports: it has painted a slide fully ("animations ended", which comes
// with the final paint of each slide).
class ShowEvents : public cppu::WeakImplHelper1<css::presentation::XSlideShowListener> {
public:
    std::uint64_t paints() {
        std::lock_guard lock(mutex_);
        return paints_;
    }

    // With before at 2, the call that raises paints_ to 3 ends the wait. The count is tested
    // before the deadline, so a paint already counted wins even with a zero timeout. The 100 ms
    // slices let gone() be asked regularly; a 250 ms timeout may therefore end near 300 ms. gone()
    // runs with mutex_ held and must not call paints().
    bool waitForPaint(std::uint64_t before, std::chrono::milliseconds timeout,
                      const PaintWatch::Gone& gone) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        while (paints_ <= before) {
            if (std::chrono::steady_clock::now() >= deadline || gone()) return false;
            changed_.wait_for(lock, 100ms);
        }
        return true;
    }

    void SAL_CALL slideAnimationsEnded() override {
        {
            std::lock_guard lock(mutex_);
            ++paints_;
        }
        changed_.notify_all();
    }
    // The listener interface requires these; none of them counts as a paint or wakes a waiter.
    void SAL_CALL paused() override {}
    void SAL_CALL resumed() override {}
    void SAL_CALL slideTransitionStarted() override {}
    void SAL_CALL slideTransitionEnded() override {}
    void SAL_CALL slideEnded(sal_Bool) override {}
    void SAL_CALL hyperLinkClicked(const OUString&) override {}
    void SAL_CALL beginEvent(const Reference<css::animations::XAnimationNode>&) override {}
    void SAL_CALL endEvent(const Reference<css::animations::XAnimationNode>&) override {}
    void SAL_CALL repeat(const Reference<css::animations::XAnimationNode>&, sal_Int32) override {}
    void SAL_CALL disposing(const css::lang::EventObject&) override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::uint64_t paints_ = 0;
};

PaintWatch::PaintWatch() : events_(new ShowEvents) {}

PaintWatch::~PaintWatch() = default;

// A fresh object starts again at 0, and late reports to the previous listener no longer count.
// Numbers from paints() taken before this call are not comparable with later ones.
Reference<css::presentation::XSlideShowListener> PaintWatch::newListener() {
    events_ = new ShowEvents;
    return events_.get();
}

std::uint64_t PaintWatch::paints() const { return events_->paints(); }

bool PaintWatch::waitForPaint(std::uint64_t before, std::chrono::milliseconds timeout,
                              const Gone& gone) {
    return events_->waitForPaint(before, timeout, gone);
}

ScreenWatch::Picture PaintWatch::screenNow() { return screen_.picture(); }

bool PaintWatch::waitForNewStillScreen(const ScreenWatch::Picture& before) {
    return screen_.waitForNewStillPicture(before, kStill, kStillTimeout);
}

void PaintWatch::waitForStillScreen() { screen_.waitForStill(kStill, kStillTimeout); }

}  // namespace vistrello::impress
