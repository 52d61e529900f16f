#include "SlideShow.h"

#include <com/sun/star/animations/XAnimationNodeSupplier.hpp>
#include <com/sun/star/animations/XTimeContainer.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/presentation/XSlideShow.hpp>
#include <thread>
#include <vector>

#include "OfficeProcess.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// Each slide is one step, so that a big deck gets as long as it needs.
constexpr OfficeStep kPrepare{"preparing the slides", kCallTimeout};
constexpr OfficeStep kStart{"starting the show", kCallTimeout};
constexpr OfficeStep kNext{"going to the next slide", kCallTimeout};
constexpr OfficeStep kConfirm{"checking the show", kCallTimeout};
constexpr OfficeStep kRepaint{"painting the slide again", kCallTimeout};
constexpr OfficeStep kEnd{"ending the show", kCallTimeout};

constexpr auto kControllerTimeout = 20s;
// A cold office on a slow machine may take long for its first slide.
constexpr auto kFirstPaintTimeout = 20s;
constexpr auto kPaintTimeout = 10s;
// The presentation display: 0 is the office's "external" monitor, the one that is not
// primary; n is the n-th screen of the office's list, which has the primary monitor first.
constexpr sal_Int32 kPrimaryDisplay = 1;

template <class T>
void setIfDifferent(const Reference<css::beans::XPropertySet>& object, const char* name, T wanted) {
    const OUString property = OUString::createFromAscii(name);
    T value{};
    if ((object->getPropertyValue(property) >>= value) && value != wanted)
        object->setPropertyValue(property, Any(wanted));
}

// No transition is half way, no timing moves the show on by itself, and a hidden slide is
// shown.
void showWithoutTimings(const Reference<css::beans::XPropertySet>& page) {
    setIfDifferent<sal_Int16>(page, "TransitionType", 0);
    setIfDifferent<sal_Int16>(page, "TransitionSubtype", 0);
    setIfDifferent<sal_Int32>(page, "Change", 0);
    setIfDifferent<sal_Bool>(page, "Visible", true);
}

// Every shape an effect would show is there from the start.
void showBuilt(const Reference<css::beans::XPropertySet>& page) {
    Reference<css::animations::XAnimationNodeSupplier> animations(page, UNO_QUERY);
    if (animations.is()) {
        Reference<css::animations::XTimeContainer> root(animations->getAnimationNode(), UNO_QUERY);
        Reference<css::container::XEnumerationAccess> children(root, UNO_QUERY);
        if (root.is() && children.is()) {
            std::vector<Reference<css::animations::XAnimationNode>> effects;
            const auto each = children->createEnumeration();
            while (each->hasMoreElements()) effects.emplace_back(each->nextElement(), UNO_QUERY);
            for (const auto& effect : effects)
                if (effect.is()) root->removeChild(effect);
        }
    }
    showWithoutTimings(page);
}

std::string slideName(std::int32_t slide) { return "slide " + std::to_string(slide + 1); }

}  // namespace

SlideShow::SlideShow(std::shared_ptr<OfficeProcess> office,
                     const Reference<css::lang::XComponent>& document, ShowMode mode)
    : office_(std::move(office)),
      document_(document),
      mode_(mode),
      window_([office = office_.get()](long processId) {
          return office->owns(static_cast<pid_t>(processId));
      }) {
    presentation_ = office_->call(kStart, [&] {
        Reference<css::presentation::XPresentationSupplier> supplier(document, UNO_QUERY_THROW);
        return Reference<css::presentation::XPresentation2>(supplier->getPresentation(),
                                                            UNO_QUERY_THROW);
    });
}

bool SlideShow::officeGone() const { return !office_->running(); }

// A picture is the slide as printed, or each of its steps, and picture n is slide n. Only
// the loaded copy changes; it is read-only and never saved.
void SlideShow::prepareSlides() {
    const auto pages = office_->call(kPrepare, [this] {
        return Reference<css::drawing::XDrawPagesSupplier>(document_, UNO_QUERY_THROW)
            ->getDrawPages();
    });
    const sal_Int32 count = office_->call(kPrepare, [&] { return pages->getCount(); });
    steps_.clear();
    for (sal_Int32 index = 0; index < count; ++index)
        office_->call(kPrepare, [&] {
            const Reference<css::beans::XPropertySet> page(pages->getByIndex(index),
                                                           UNO_QUERY_THROW);
            if (mode_ == ShowMode::BuiltSlides) return showBuilt(page);
            steps_.push_back(quickenSteps(page));
            showWithoutTimings(page);
        });
}

void SlideShow::start() {
    prepareSlides();
    office_->call(kStart, [this] {
        Reference<css::beans::XPropertySet> settings(presentation_, UNO_QUERY_THROW);
        settings->setPropertyValue("IsFullScreen", Any(true));
        settings->setPropertyValue("IsEndless", Any(false));
        settings->setPropertyValue("IsAutomatic", Any(false));
        settings->setPropertyValue("Display", Any(kPrimaryDisplay));
        // Every slide from the first, whatever part of the deck or first slide the deck's
        // own show names: picture n is slide n.
        settings->setPropertyValue("IsShowAll", Any(true));
        settings->setPropertyValue("CustomShow", Any(OUString()));
        settings->setPropertyValue("FirstPage", Any(OUString()));
    });
    // A show that does not come up is ended and started once more.
    for (int attempt = 1;; ++attempt) {
        if (startOnce()) return;
        end();
        if (attempt == 2) throw EAutomationError("LibreOffice did not show the presentation", FailureKind::ShowLost);
    }
}

bool SlideShow::startOnce() {
    const auto before = paint_.screenNow();
    const auto listener = paint_.newListener();
    window_.showStarted();
    office_->call(kStart, [this] { presentation_->start(); });
    // start() returns at once; the controller appears a little later, its engine later
    // still, and the first paint after that.
    const auto deadline = std::chrono::steady_clock::now() + kControllerTimeout;
    while (!(controller_ = office_->call(kStart, [this] {
                return presentation_->getController();
            })).is()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    // The controller drops listeners until its show engine is up; the engine keeps them.
    Reference<css::presentation::XSlideShow> engine;
    while (!(engine = office_->call(kStart, [this] { return controller_->getSlideShow(); })).is()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    slide_ = 0;
    step_ = 0;
    paintsBefore_ = 0;
    watchSlide(0);
    office_->call(kStart, [&] { engine->addSlideShowListener(listener); });
    if (mode_ == ShowMode::EveryStep) {
        // The first slide may have begun before the listener was there: it begins anew, so
        // that every one of its effects is heard.
        slidesBefore_ = paint_.marks().slidesBegun;
        office_->call(kStart, [this] { controller_->gotoSlideIndex(0); });
    }
    painted_ = waitForStep(kFirstPaintTimeout);
    // Only the show's word tells when a step is shown.
    if (!painted_ && mode_ == ShowMode::EveryStep) return false;
    if (!painted_) {
        // No word from the show: it counts as up once the screen shows something new.
        if (!paint_.waitForNewStillScreen(before)) return false;
        painted_ = true;
    }
    window_.keepAbove();
    return office_->call(kStart, [this] { return controller_->isRunning(); });
}

void SlideShow::next() {
    if (!controller_.is()) throw EAutomationError("The slide show is not running", FailureKind::ShowLost);
    if (step_ < clickCount()) {
        const sal_Int32 now = office_->call(kNext, [this] {
            controller_->gotoNextEffect();
            return controller_->getCurrentSlideIndex();
        });
        if (now != slide_)
            throw EAutomationError("The slide show left " + slideName(slide_) + " after " +
                                   std::to_string(step_) + " of its " +
                                   std::to_string(clickCount()) + " clicks",
                                   FailureKind::ShowLost);
        ++step_;
        painted_ = false;
        return;
    }
    const std::uint64_t before = paint_.paints();
    slidesBefore_ = paint_.marks().slidesBegun;
    const sal_Int32 wanted = slide_ + 1;
    watchSlide(wanted);
    const sal_Int32 now = office_->call(kNext, [this] {
        controller_->gotoNextSlide();
        return controller_->getCurrentSlideIndex();
    });
    if (now != wanted)
        throw EAutomationError("The slide show did not go on to slide " +
                               std::to_string(wanted + 1));
    slide_ = now;
    step_ = 0;
    paintsBefore_ = before;
    painted_ = false;
}

int SlideShow::clickCount() const {
    const auto slide = static_cast<std::size_t>(slide_);
    return slide < steps_.size() ? steps_[slide].clicks() : 0;
}

void SlideShow::watchSlide(std::int32_t slide) {
    const auto index = static_cast<std::size_t>(slide);
    if (index < steps_.size()) paint_.watchEffects(steps_[index].sequence, steps_[index].groups);
}

// Built, a slide is shown once the show says it painted it. A step is shown once the groups
// of effects up to it have ended; before any, once the main sequence has begun.
bool SlideShow::stepShown(const ShowMarks& marks) const {
    const auto slide = static_cast<std::size_t>(slide_);
    if (mode_ == ShowMode::BuiltSlides) return marks.paints > paintsBefore_;
    if (marks.slidesBegun <= slidesBefore_) return false;
    if (slide >= steps_.size() || steps_[slide].groups.empty()) return marks.paints > paintsBefore_;
    const SlideSteps& steps = steps_[slide];
    const int groups = steps.endedBy[static_cast<std::size_t>(step_)];
    return groups > 0 ? marks.groupsEnded >= groups : marks.sequenceBegun > 0;
}

bool SlideShow::waitForStep(std::chrono::milliseconds timeout) {
    return paint_.waitFor([this](const ShowMarks& marks) { return stepShown(marks); }, timeout,
                          [this] { return officeGone(); });
}

// The show ends a slide's effects after its last click, and not before: otherwise its steps
// are not the clicks counted.
void SlideShow::checkStepCount() {
    const int clicks = clickCount();
    const auto ended = [this](const ShowMarks& marks) { return marks.paints > paintsBefore_; };
    if (step_ < clicks && ended(paint_.marks()))
        throw EAutomationError("The slide show ended the effects of " + slideName(slide_) +
                               " after " + std::to_string(step_) + " of its " +
                               std::to_string(clicks) + " clicks");
    if (step_ == clicks && !paint_.waitFor(ended, kPaintTimeout, [this] { return officeGone(); }))
        throw EAutomationError("The slide show did not end the effects of " + slideName(slide_) +
                               " after its " + std::to_string(clicks) + " clicks");
}

unsigned long SlideShow::waitUntilCovers(const ScreenRect& area) {
    const auto found = window_.waitUntilCovers(area);
    if (found.moved) repaintSlide();
    return found.window;
}

void SlideShow::waitUntilPainted() {
    window_.keepAbove();
    if (painted_ || !controller_.is()) return;
    if (mode_ == ShowMode::EveryStep) {
        // Only the show can tell when a step's effects have ended: no fallback.
        if (!waitForStep(kPaintTimeout)) {
            if (officeGone()) throw EAutomationError("LibreOffice stopped answering", FailureKind::OfficeDied);
            confirmShown();
            throw EAutomationError("The slide show did not end step " + std::to_string(step_) +
                                   " of " + slideName(slide_) + " in time",
                                   FailureKind::OfficeFrozen);
        }
        checkStepCount();
        painted_ = true;
        return;
    }
    painted_ = paint_.waitForPaint(paintsBefore_, kPaintTimeout, [this] { return officeGone(); });
    if (painted_) return;
    if (officeGone()) throw EAutomationError("LibreOffice stopped answering", FailureKind::OfficeDied);
    // No word from the show, but it answers: let the screen settle, bounded.
    confirmShown();
    paint_.waitForStillScreen();
    painted_ = true;
}

void SlideShow::confirmShown() {
    if (!controller_.is()) return;
    enum { Shown, Gone, Paused };
    const auto state = office_->call(kConfirm, [this] {
        if (!controller_->isRunning() || controller_->getCurrentSlideIndex() != slide_) return Gone;
        // Its black or white screen, or its pause, is no slide.
        return controller_->isPaused() ? Paused : Shown;
    });
    if (state == Gone) throw EAutomationError("The slide show is no longer on the screen", FailureKind::ShowLost);
    if (state == Paused) throw EAutomationError("The slide show was paused, not showing the slide",
                                              FailureKind::ShowLost);
}

// Moved or resized just now, the show draws its slide anew when sent to it again, and says
// when it has; failing that, bounded, the screen settles.
void SlideShow::repaintSlide() {
    if (!controller_.is()) return;
    if (mode_ == ShowMode::EveryStep) return replaySteps();
    const std::uint64_t before = paint_.paints();
    office_->call(kRepaint, [this] { controller_->gotoSlideIndex(slide_); });
    if (!paint_.waitForPaint(before, kPaintTimeout, [this] { return officeGone(); }))
        paint_.waitForStillScreen();
}

// Sent to its slide again, the show begins it anew: the clicks so far are made once more.
void SlideShow::replaySteps() {
    const int step = step_;
    const std::uint64_t before = paint_.paints();
    slidesBefore_ = paint_.marks().slidesBegun;
    office_->call(kRepaint, [this] { controller_->gotoSlideIndex(slide_); });
    paintsBefore_ = before;
    for (step_ = 0, painted_ = false; step_ < step; next()) waitUntilPainted();
    waitUntilPainted();
}

// The show stays, as the job left it, but out of full-screen and no longer above. A show the
// office made a window of its own, outside the window manager (as under sway), stays over
// everything whatever it is asked: that one is ended.
void SlideShow::stepBack() {
    if (controller_.is() && window_.stepBack()) end();
}

void SlideShow::end() {
    controller_.clear();
    office_->call(kEnd, [this] { presentation_->end(); });
}

}  // namespace vistrello::impress
