#pragma once

// The full-screen show of one loaded presentation, driven over UNO: every slide fully
// built, one slide after the other, or every step of each slide, one click after the other.
// Its paints and its window are watched beside it.

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XSlideShowController.hpp>
#include <memory>
#include <optional>

#include "ScreenRect.h"
#include "ShowPause.h"
#include "ShowSteps.h"
#include "ShowWatch.h"
#include "ShowWindow.h"
#include "StepRule.h"

namespace vistrello::impress {

namespace css = com::sun::star;

class OfficeProcess;

class SlideShow {
public:
    SlideShow(std::shared_ptr<OfficeProcess> office,
              const css::uno::Reference<css::lang::XComponent>& document, ShowMode mode);

    // Returns once the first slide is painted.
    void start();
    bool running() const { return controller_.is(); }
    // Nothing of the show is asked any more: it goes with its document, closed next.
    void letGo() { controller_.clear(); }
    // Returns once the next click of the slide, or else the change to the next slide, has
    // begun.
    void next();
    // Whether the deck hides `slide` (from 0) from its show; it is shown all the same.
    bool hidden(int slide) const {
        return slide >= 0 && static_cast<std::size_t>(slide) < hidden_.size() && hidden_[slide];
    }
    // The clicks of the slide shown; 0 for built slides.
    int clickCount() const;
    // As it plays: returns once the show pauses, or after `bound` (Playing). A slide with a
    // time of its own is moved on once it has rested that long after its effects. A step that
    // plays on for long counts as waiting for a click: an effect repeated until the next
    // click never ends.
    ShowPause play(std::chrono::milliseconds bound);
    // As it plays: the first slide begun anew, with its transition.
    void first();
    // As it plays: how long until the slide shown moves on by its own time, once the show
    // has said where it rests; nothing while it plays on or waits for a click.
    std::optional<std::chrono::milliseconds> untilMovesOn() const;
    // As it plays, in seconds: each slide shown for its transition and its own time, a click
    // `clickSeconds` after each step that waits for one; effects take no time here.
    double expectedLength(double clickSeconds) const;
    // The slide shown, from 0, its step, and whether it is the last the show shows.
    int slide() const { return slide_; }
    int step() const { return sent_.step; }
    bool onLastSlide() const;
    // How long ago the show began the slide shown (by its word), or was sent to it.
    std::chrono::milliseconds sinceSlideBegan();
    // Returns once the slide the show was last sent to is painted, at the step it was sent
    // to; throws when the show is gone or its effects do not match its clicks.
    void waitUntilPainted();
    // Returns, once it does, the show's full-screen window that covers exactly `area`;
    // throws when none does in time.
    unsigned long waitUntilCovers(const ScreenRect& area);
    // Throws unless the show is still running on the slide it was sent to.
    void confirmShown();
    // Lets other windows in front of a show that a failed job leaves running.
    void stepBack();
    void end();

private:
    bool startOnce();
    void sendTo(std::int32_t slide, const ShowMarks& before);
    std::int32_t nextShown() const;
    ShowPause moveOnByItsTime();
    bool waitForStep(std::chrono::milliseconds timeout);
    bool paintUnsaid() const;
    void checkEffectsEnd();
    void repaintSlide();
    bool officeGone() const;

    std::shared_ptr<OfficeProcess> office_;
    css::uno::Reference<css::lang::XComponent> document_;
    css::uno::Reference<css::presentation::XPresentation2> presentation_;
    css::uno::Reference<css::presentation::XSlideShowController> controller_;
    const ShowMode mode_;
    std::vector<SlideSteps> steps_;  // each slide's, when every step is shown
    std::vector<bool> hidden_;       // each slide's
    // As it plays: each slide's own time (below 0: it waits for a click), the slides begun
    // that were told, and since when it has been sent to its step and rested at it.
    std::vector<double> ownTimes_, transitionTimes_;
    std::uint64_t heard_ = 0;
    std::chrono::steady_clock::time_point sentAt_;
    std::optional<std::chrono::steady_clock::time_point> restingSince_;
    std::optional<std::chrono::steady_clock::time_point> playedFrom_;  // the first play()
    std::int32_t slide_ = 0;  // the slide it was sent to, from 0
    SentTo sent_;             // and the step, with what the show had said by then
    bool painted_ = false;
    ShowWatch watch_;
    ScreenWatch::Picture leftBehind_;  // the screen as the show left its slide before
    ShowWindow window_;
};

}  // namespace vistrello::impress
