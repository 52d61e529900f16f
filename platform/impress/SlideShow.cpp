#include "SlideShow.h"

#include <algorithm>
#include <com/sun/star/animations/XAnimationNodeSupplier.hpp>
#include <com/sun/star/animations/XTimeContainer.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/presentation/XSlideShow.hpp>
#include <com/sun/star/presentation/XSlideShowListener.hpp>
#include <condition_variable>
#include <cppuhelper/implbase1.hxx>
#include <mutex>
#include <thread>
#include <vector>

#include "ImpressOffice.h"
#include "X11Windows.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

constexpr auto kControllerTimeout = 20s;
// A cold office on a slow machine may take long for its first slide.
constexpr auto kFirstPaintTimeout = 20s;
constexpr auto kPaintTimeout = 10s;
// Only when the show sends no word: the screen holding still stands in for it.
constexpr auto kStill = 300ms;
constexpr auto kStillTimeout = 3s;
// The window manager moves and resizes a full-screen window soon after the monitor changes;
// on a busy machine it may take seconds.
constexpr auto kCoverTimeout = 10s;
// The presentation display: 0 is the office's "external" monitor, the one that is not
// primary; n is the n-th screen of the office's list, which has the primary monitor first.
constexpr sal_Int32 kPrimaryDisplay = 1;

// The show's window is the office's full-screen one: full-screen for the window manager,
// or a window outside it (the office's way under sway). Failing both, the office's top-most
// window, above the document it shows.
unsigned long showWindowCovering(const std::vector<ClientWindow>& windows, const ScreenRect& area) {
    const auto covers = [&](const ClientWindow* window) { return window && window->area == area; };
    const ClientWindow* top = nullptr;
    const ClientWindow* fullScreen = nullptr;
    for (const ClientWindow& window : windows) {
        if (window.coversLikeAShow() && (!fullScreen || covers(&window))) fullScreen = &window;
        if (!top || window.stacking > top->stacking) top = &window;
    }
    if (fullScreen) return covers(fullScreen) ? fullScreen->id : 0;
    return covers(top) ? top->id : 0;
}

template <class T>
void setIfDifferent(const Reference<css::beans::XPropertySet>& object, const char* name, T wanted) {
    const OUString property = OUString::createFromAscii(name);
    T value{};
    if ((object->getPropertyValue(property) >>= value) && value != wanted)
        object->setPropertyValue(property, Any(wanted));
}

}  // namespace

// What the show reports: it has painted a slide fully ("animations ended", which comes
// with the final paint of each slide), or it is gone.
class ShowEvents : public cppu::WeakImplHelper1<css::presentation::XSlideShowListener> {
public:
    std::uint64_t paints() {
        std::lock_guard lock(mutex_);
        return paints_;
    }

    // True once the show has painted more than `before` times; false after `timeout`,
    // or as soon as `gone` says the office has died.
    template <class Gone>
    bool waitForPaint(std::uint64_t before, std::chrono::milliseconds timeout, Gone gone) {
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

SlideShow::SlideShow(std::shared_ptr<ImpressOffice> office,
                     const Reference<css::lang::XComponent>& document)
    : office_(std::move(office)), document_(document) {
    Reference<css::presentation::XPresentationSupplier> supplier(document, UNO_QUERY_THROW);
    presentation_.set(supplier->getPresentation(), UNO_QUERY_THROW);
}

SlideShow::~SlideShow() = default;

// A picture is the slide as printed: every shape an effect would show is there from the
// start, no transition is half way, no timing moves the show on by itself, and hidden
// slides are shown so that picture n is slide n. Only the loaded copy changes; it is
// read-only and never saved.
void SlideShow::showEverySlideBuilt() {
    Reference<css::drawing::XDrawPagesSupplier> supplier(document_, UNO_QUERY_THROW);
    Reference<css::drawing::XDrawPages> pages = supplier->getDrawPages();
    for (sal_Int32 index = 0, count = pages->getCount(); index < count; ++index) {
        Reference<css::beans::XPropertySet> page(pages->getByIndex(index), UNO_QUERY_THROW);
        Reference<css::animations::XAnimationNodeSupplier> animations(page, UNO_QUERY);
        if (animations.is()) {
            Reference<css::animations::XTimeContainer> root(animations->getAnimationNode(),
                                                            UNO_QUERY);
            Reference<css::container::XEnumerationAccess> children(root, UNO_QUERY);
            if (root.is() && children.is()) {
                std::vector<Reference<css::animations::XAnimationNode>> effects;
                const auto each = children->createEnumeration();
                while (each->hasMoreElements())
                    effects.emplace_back(each->nextElement(), UNO_QUERY);
                for (const auto& effect : effects)
                    if (effect.is()) root->removeChild(effect);
            }
        }
        setIfDifferent<sal_Int16>(page, "TransitionType", 0);
        setIfDifferent<sal_Int16>(page, "TransitionSubtype", 0);
        setIfDifferent<sal_Int32>(page, "Change", 0);
        setIfDifferent<sal_Bool>(page, "Visible", true);
    }
}

void SlideShow::start() {
    office_->guarded(kCallTimeout, [this] {
        showEverySlideBuilt();
        Reference<css::beans::XPropertySet> settings(presentation_, UNO_QUERY_THROW);
        settings->setPropertyValue("IsFullScreen", Any(true));
        settings->setPropertyValue("IsEndless", Any(false));
        settings->setPropertyValue("IsAutomatic", Any(false));
        settings->setPropertyValue("Display", Any(kPrimaryDisplay));
        return 0;
    });
    // A show that does not come up is ended and started once more.
    for (int attempt = 1;; ++attempt) {
        if (startOnce()) return;
        end();
        if (attempt == 2) throw EAutomationError("LibreOffice did not show the presentation");
    }
}

bool SlideShow::startOnce() {
    const auto before = screen_.picture();
    events_ = new ShowEvents;
    keptAbove_ = false;
    office_->guarded(kCallTimeout, [this] {
        presentation_->start();
        return 0;
    });
    // start() returns at once; the controller appears a little later, its engine later
    // still, and the first paint after that.
    const auto deadline = std::chrono::steady_clock::now() + kControllerTimeout;
    while (!(controller_ = office_->guarded(kCallTimeout, [this] {
                return presentation_->getController();
            })).is()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    // The controller drops listeners until its show engine is up; the engine keeps them.
    Reference<css::presentation::XSlideShow> engine;
    while (!(engine = office_->guarded(kCallTimeout, [this] {
                return controller_->getSlideShow();
            })).is()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    office_->guarded(kCallTimeout, [&] {
        engine->addSlideShowListener(events_.get());
        return 0;
    });
    slide_ = 0;
    paintsBefore_ = 0;
    painted_ = events_->waitForPaint(0, kFirstPaintTimeout, [this] { return !office_->running(); });
    if (!painted_) {
        // No word from the show: it counts as up once the screen shows something new.
        if (!screen_.waitForNewStillPicture(before, kStill, kStillTimeout)) return false;
        painted_ = true;
    }
    keepShowAbove();
    return office_->guarded(kCallTimeout, [this] { return controller_->isRunning(); });
}

void SlideShow::next() {
    if (!controller_.is()) throw EAutomationError("The slide show is not running");
    const std::uint64_t before = events_->paints();
    const sal_Int32 wanted = slide_ + 1;
    const sal_Int32 now = office_->guarded(kCallTimeout, [this] {
        controller_->gotoNextSlide();
        return controller_->getCurrentSlideIndex();
    });
    if (now != wanted)
        throw EAutomationError("The slide show did not go on to slide " +
                               std::to_string(wanted + 1));
    slide_ = now;
    paintsBefore_ = before;
    painted_ = false;
}

bool SlideShow::ours(long processId) const { return office_->owns(static_cast<pid_t>(processId)); }

// A window opening during the show must stay behind it, out of the pictures. The show's
// window comes and turns full-screen on its own time: asked again until it is above.
void SlideShow::keepShowAbove() {
    if (!keptAbove_)
        keptAbove_ = keepFullScreenWindowsAbove([this](long processId) { return ours(processId); });
}

unsigned long SlideShow::waitUntilCovers(const ScreenRect& area) {
    if (!display_) display_ = openDisplay();
    if (!display_) throw EAutomationError("Cannot open the X display to find the slide show");
    const auto deadline = std::chrono::steady_clock::now() + kCoverTimeout;
    for (bool moved = false;; moved = true) {
        const auto windows =
            windowsOf(display_.get(), [this](long processId) { return ours(processId); });
        if (const unsigned long show = showWindowCovering(windows, area)) {
            if (moved) repaintSlide();
            return show;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const auto fullScreen =
                std::find_if(windows.begin(), windows.end(),
                             [](const auto& window) { return window.coversLikeAShow(); });
            if (fullScreen == windows.end())
                throw EAutomationError(
                    "The slide show is not on the screen as a full-screen window");
            throw EAutomationError("The screen changed during the show: the show is at " +
                                   describe(fullScreen->area) + ", the primary monitor at " +
                                   describe(area));
        }
        std::this_thread::sleep_for(50ms);
    }
}

void SlideShow::waitUntilPainted() {
    keepShowAbove();
    if (painted_ || !controller_.is()) return;
    painted_ =
        events_->waitForPaint(paintsBefore_, kPaintTimeout, [this] { return !office_->running(); });
    if (painted_) return;
    if (!office_->running()) throw EAutomationError("LibreOffice stopped answering");
    // No word from the show, but it answers: let the screen settle, bounded.
    confirmShown();
    screen_.waitForStill(kStill, kStillTimeout);
    painted_ = true;
}

void SlideShow::confirmShown() {
    if (!controller_.is()) return;
    enum { Shown, Gone, Paused };
    const auto state = office_->guarded(kCallTimeout, [this] {
        if (!controller_->isRunning() || controller_->getCurrentSlideIndex() != slide_) return Gone;
        // Its black or white screen, or its pause, is no slide.
        return controller_->isPaused() ? Paused : Shown;
    });
    if (state == Gone) throw EAutomationError("The slide show is no longer on the screen");
    if (state == Paused) throw EAutomationError("The slide show was paused, not showing the slide");
}

// Moved or resized just now, the show draws its slide anew when sent to it again, and says
// when it has; failing that, bounded, the screen settles.
void SlideShow::repaintSlide() {
    if (!controller_.is()) return;
    const std::uint64_t before = events_->paints();
    office_->guarded(kCallTimeout, [this] {
        controller_->gotoSlideIndex(slide_);
        return 0;
    });
    if (!events_->waitForPaint(before, kPaintTimeout, [this] { return !office_->running(); }))
        screen_.waitForStill(kStill, kStillTimeout);
}

// The show stays, as the job left it, but out of full-screen and no longer above. A show the
// office made a window of its own, outside the window manager (as under sway), stays over
// everything whatever it is asked: that one is ended.
void SlideShow::stepBack() {
    if (!controller_.is()) return;
    const auto isOurs = [this](long processId) { return ours(processId); };
    stepBackFullScreenWindows(isOurs);
    if (hasUnmanagedWindows(isOurs)) end();
}

void SlideShow::end() {
    controller_.clear();
    office_->guarded(kCallTimeout, [this] {
        presentation_->end();
        return 0;
    });
}

}  // namespace vistrello::impress
