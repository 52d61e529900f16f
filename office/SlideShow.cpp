#include "SlideShow.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/presentation/XSlideShow.hpp>
#include <thread>
#include <vector>

#include "OfficeProcess.h"
#include "ShowPages.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY_THROW;

namespace {

constexpr OfficeStep kStart{"starting the show", kCallTimeout};
constexpr OfficeStep kNext{"going to the next slide", kCallTimeout};
constexpr OfficeStep kConfirm{"checking the show", kCallTimeout};
constexpr OfficeStep kRepaint{"painting the slide again", kCallTimeout};
constexpr OfficeStep kEnd{"ending the show", kCallTimeout};

constexpr auto kControllerTimeout = 20s;
// A cold office on a slow machine may take long for its first slide.
constexpr auto kFirstPaintTimeout = 20s;
constexpr auto kPaintTimeout = 10s;
// As it plays, a step that plays on for this long without moving on by itself waits for a
// click.
constexpr auto kLongestStep = 60s;
constexpr auto kBeginTimeout = 2s;
// The presentation display: 0 is the office's "external" monitor, the one that is not
// primary; n is the n-th screen of the office's list, which has the primary monitor first.
constexpr sal_Int32 kPrimaryDisplay = 1;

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

void SlideShow::start() {
    PreparedPages prepared = preparePages(*office_, document_, mode_);
    steps_ = std::move(prepared.steps);
    hidden_ = std::move(prepared.hidden);
    ownTimes_ = std::move(prepared.ownTimes);
    transitionTimes_ = std::move(prepared.transitionTimes);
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
        if (attempt == 2)
            throw EAutomationError("LibreOffice did not show the presentation",
                                   FailureKind::ShowLost);
    }
}

bool SlideShow::startOnce() {
    const auto before = watch_.screenNow();
    leftBehind_ = before;
    const auto listener = watch_.newListener();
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
    // The new listener counts from nothing.
    sendTo(0, ShowMarks{});
    // As it plays, the show moves on by itself: every slide's effects are heard at once, each
    // slide's counted from its begin.
    if (mode_ == ShowMode::AsPlayed) {
        std::vector<ShowWatch::Node> sequences, groups;
        for (const auto& each : steps_) {
            if (each.sequence.is()) sequences.push_back(each.sequence);
            groups.insert(groups.end(), each.groups.begin(), each.groups.end());
        }
        watch_.watchEffects(sequences, groups);
    }
    office_->call(kStart, [&] { engine->addSlideShowListener(listener); });
    if (mode_ != ShowMode::BuiltSlides) {
        // The first slide may have begun before the listener was there: it begins anew, so
        // that every one of its effects is heard.
        sent_.before = watch_.marks();
        office_->call(kStart, [this] { controller_->gotoSlideIndex(0); });
    }
    painted_ = waitForStep(kFirstPaintTimeout);
    heard_ = watch_.marks().slidesBegun;
    // Only the show's word tells when a step is shown.
    if (!painted_ && mode_ != ShowMode::BuiltSlides) return false;
    if (painted_ && paintUnsaid()) watch_.waitForNewStillScreen(leftBehind_);
    if (!painted_) {
        // No word from the show: it counts as up once the screen shows something new.
        if (!watch_.waitForNewStillScreen(before)) return false;
        painted_ = true;
    }
    window_.keepAbove();
    return office_->call(kStart, [this] { return controller_->isRunning(); });
}

void SlideShow::next() {
    if (!controller_.is())
        throw EAutomationError("The slide show is not running", FailureKind::ShowLost);
    restingSince_.reset();
    if (sent_.step < clickCount()) {
        const sal_Int32 now = office_->call(kNext, [this] {
            controller_->gotoNextEffect();
            return controller_->getCurrentSlideIndex();
        });
        if (now != slide_)
            throw EAutomationError("The slide show left " + slideName(slide_) + " after " +
                                       std::to_string(sent_.step) + " of its " +
                                       std::to_string(clickCount()) + " clicks",
                                   FailureKind::ShowLost);
        ++sent_.step;
        painted_ = false;
        return;
    }
    const ShowMarks before = watch_.marks();
    const sal_Int32 wanted = nextShown();
    sendTo(wanted, before);
    heard_ = before.slidesBegun + 1;
    // Still the slide before: the show is sent on only below.
    if (paintUnsaid()) leftBehind_ = watch_.screenNow();
    const sal_Int32 now = office_->call(kNext, [this] {
        controller_->gotoNextSlide();
        return controller_->getCurrentSlideIndex();
    });
    if (now != wanted)
        throw EAutomationError(
            "The slide show did not go on to slide " + std::to_string(wanted + 1),
            FailureKind::ShowLost);
}

int SlideShow::clickCount() const { return static_cast<int>(sent_.endedBy.size()) - 1; }

// From now on the show is at the first step of `slide`, whose effects are heard from the next
// slide begun.
void SlideShow::sendTo(std::int32_t slide, const ShowMarks& before) {
    const auto index = static_cast<std::size_t>(slide);
    slide_ = slide;
    sentAt_ = std::chrono::steady_clock::now();
    restingSince_.reset();
    sent_ = SentTo{before, 0, index < steps_.size() ? steps_[index].endedBy : std::vector<int>{0}};
    painted_ = false;
    if (index < steps_.size() && mode_ != ShowMode::AsPlayed)
        watch_.watchEffects({steps_[index].sequence}, steps_[index].groups);
}

// The slide after this one that the show shows: as it plays, it passes over hidden slides.
std::int32_t SlideShow::nextShown() const {
    std::int32_t slide = slide_ + 1;
    if (mode_ == ShowMode::AsPlayed)
        while (hidden(slide)) ++slide;
    return slide;
}

bool SlideShow::onLastSlide() const {
    return static_cast<std::size_t>(nextShown()) >= hidden_.size();
}

ShowPause SlideShow::play(std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto after = [](Clock::time_point from, double seconds) {
        return from +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    };
    if (!controller_.is())
        throw EAutomationError("The slide show is not running", FailureKind::ShowLost);
    const auto index = static_cast<std::size_t>(slide_);
    const double ownTime = index < ownTimes_.size() ? ownTimes_[index] : -1;
    const bool timed = ownTime >= 0 && sent_.step >= clickCount();
    // A slide without effects shows whole once its transition's time is over from its begin,
    // whenever the show says it painted it.
    const bool plain = sent_.endedBy.back() == 0;
    const double transition = index < transitionTimes_.size() ? transitionTimes_[index] : 0;
    const auto begun = [&](const ShowMarks& marks) {
        return marks.slidesBegun > sent_.before.slidesBegun;
    };
    const auto rests = [&](const ShowMarks& marks) {
        return restsAtStep(sent_, marks) ||
               (plain && begun(marks) && Clock::now() >= after(marks.begunAt, transition));
    };
    const ShowMarks known = watch_.marks();
    const auto shownBy = begun(known) ? after(known.begunAt, transition) : Clock::now();
    if (!playedFrom_) playedFrom_ = Clock::now();
    auto wait = bound;
    if (restingSince_ && timed) {
        if (Clock::now() >= after(*restingSince_, ownTime)) return moveOnByItsTime();
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                  after(*restingSince_, ownTime) - Clock::now()));
    }
    if (!restingSince_ && plain && Clock::now() < shownBy)
        wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(shownBy - Clock::now()));
    const bool resting = restingSince_.has_value();
    watch_.waitFor(
        [&](const ShowMarks& marks) {
            return marks.slidesBegun > heard_ || (!resting && rests(marks));
        },
        std::max(wait, std::chrono::milliseconds(1)), [this] { return officeGone(); });
    // Before the office is asked: it may be busy painting for a while.
    const auto heardAt = Clock::now();
    if (officeGone())
        throw EAutomationError("LibreOffice stopped answering", FailureKind::OfficeDied);
    // Asked each time: a frozen office fails the call in its bound.
    const auto [running, now] = office_->call(kConfirm, [this] {
        return std::pair{controller_->isRunning(), controller_->getCurrentSlideIndex()};
    });
    if (!running || now < 0 || static_cast<std::size_t>(now) >= hidden_.size())
        return ShowPause::Ended;
    const ShowMarks marks = watch_.marks();
    if (now != slide_ || marks.slidesBegun > heard_) {
        const bool again = now == slide_ && sent_.step == 0;
        heard_ = marks.slidesBegun;
        // Its first slide, heard begun once more as the show came up, has not moved.
        if (!again) {
            ShowMarks before = marks;
            before.slidesBegun = marks.slidesBegun - 1;
            sendTo(now, before);
            return ShowPause::MovedOn;
        }
    }
    if (rests(marks)) {
        // A plain slide rests from the end of its transition, or from when it was first
        // watched playing.
        if (!restingSince_)
            restingSince_ =
                plain ? std::max(after(marks.begunAt, transition), *playedFrom_) : heardAt;
        if (!timed) return ShowPause::WaitsForClick;
        return Clock::now() >= after(*restingSince_, ownTime) ? moveOnByItsTime()
                                                              : ShowPause::Playing;
    }
    return !timed && Clock::now() - sentAt_ > kLongestStep ? ShowPause::WaitsForClick
                                                           : ShowPause::Playing;
}

void SlideShow::first() {
    if (!controller_.is())
        throw EAutomationError("The slide show is not running", FailureKind::ShowLost);
    const ShowMarks before = watch_.marks();
    sendTo(0, before);
    heard_ = before.slidesBegun + 1;
    // It rests from its begin: it is watched from now.
    playedFrom_ = std::chrono::steady_clock::now();
    office_->call(kNext, [this] { controller_->gotoSlideIndex(0); });
}

std::optional<std::chrono::milliseconds> SlideShow::untilMovesOn() const {
    const auto index = static_cast<std::size_t>(slide_);
    const double ownTime = index < ownTimes_.size() ? ownTimes_[index] : -1;
    if (!restingSince_ || ownTime < 0 || sent_.step < clickCount()) return std::nullopt;
    const auto due =
        *restingSince_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(ownTime));
    return std::max(std::chrono::milliseconds(0), std::chrono::floor<std::chrono::milliseconds>(
                                                      due - std::chrono::steady_clock::now()));
}

double SlideShow::expectedLength(double clickSeconds) const {
    double seconds = 0;
    for (std::size_t slide = 0; slide < hidden_.size(); ++slide) {
        if (hidden_[slide] || slide >= ownTimes_.size()) continue;
        const int clicks = slide < steps_.size() ? steps_[slide].clicks() : 0;
        seconds += transitionTimes_[slide] + clicks * clickSeconds +
                   (ownTimes_[slide] >= 0 ? ownTimes_[slide] : clickSeconds);
    }
    return seconds;
}

// From the show's word that the slide began, waited for a moment when it was just sent there.
std::chrono::milliseconds SlideShow::sinceSlideBegan() {
    const auto begun = [this](const ShowMarks& marks) {
        return marks.slidesBegun > sent_.before.slidesBegun;
    };
    watch_.waitFor(begun, kBeginTimeout, [this] { return officeGone(); });
    const ShowMarks marks = watch_.marks();
    const auto from = begun(marks) ? marks.begunAt : sentAt_;
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 from);
}

// As the office itself would after a slide's own time: on to the next slide, or the end.
ShowPause SlideShow::moveOnByItsTime() {
    if (onLastSlide()) return ShowPause::Ended;
    next();
    return ShowPause::MovedOn;
}

// The first step of a slide whose effects wait for a click has the begin of its main sequence
// for its word, which comes before the slide is painted: the screen then tells, bounded, once
// it shows something new that holds still (or, at the bound, the slide looks as the last one).
bool SlideShow::paintUnsaid() const {
    return mode_ == ShowMode::EveryStep && sent_.step == 0 && clickCount() > 0 &&
           sent_.endedBy.front() == 0;
}

bool SlideShow::waitForStep(std::chrono::milliseconds timeout) {
    return watch_.waitFor([this](const ShowMarks& marks) { return stepShown(mode_, sent_, marks); },
                          timeout, [this] { return officeGone(); });
}

// The show ends a slide's effects after its last click, and not before: otherwise its steps
// are not the clicks counted.
void SlideShow::checkEffectsEnd() {
    const int clicks = clickCount();
    if (effectsEnd(sent_, watch_.marks()) == EffectsEnd::BeforeTheLastClick)
        throw EAutomationError("The slide show ended the effects of " + slideName(slide_) +
                               " after " + std::to_string(sent_.step) + " of its " +
                               std::to_string(clicks) + " clicks");
    const auto ended = [this](const ShowMarks& marks) {
        return effectsEnd(sent_, marks) != EffectsEnd::NotYet;
    };
    if (sent_.step == clicks &&
        !watch_.waitFor(ended, kPaintTimeout, [this] { return officeGone(); }))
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
    if (waitForStep(kPaintTimeout)) {
        // As it plays, its effects end on their own clock.
        if (mode_ != ShowMode::AsPlayed) checkEffectsEnd();
        if (paintUnsaid()) watch_.waitForNewStillScreen(leftBehind_);
        painted_ = true;
        return;
    }
    if (officeGone())
        throw EAutomationError("LibreOffice stopped answering", FailureKind::OfficeDied);
    confirmShown();
    // Only the show can tell when a step's effects have ended: no fallback.
    if (mode_ == ShowMode::EveryStep)
        throw EAutomationError("The slide show did not end step " + std::to_string(sent_.step) +
                                   " of " + slideName(slide_) + " in time",
                               FailureKind::OfficeFrozen);
    // No word from the show, but it answers: let the screen settle, bounded.
    watch_.waitForStillScreen();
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
    if (state == Gone)
        throw EAutomationError("The slide show is no longer on the screen", FailureKind::ShowLost);
    if (state == Paused)
        throw EAutomationError("The slide show was paused, not showing the slide",
                               FailureKind::ShowLost);
}

// Moved or resized just now, the show draws its slide anew when sent to it again, and says
// when it has; begun anew, the clicks so far are made once more.
void SlideShow::repaintSlide() {
    if (!controller_.is()) return;
    const int step = sent_.step;
    sendTo(slide_, watch_.marks());
    office_->call(kRepaint, [this] { controller_->gotoSlideIndex(slide_); });
    for (; sent_.step < step; next()) waitUntilPainted();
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
