#pragma once

#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "KeyboardInput.h"
#include "ProgramState.h"
#include "ShowCopy.h"
#include "ShowPause.h"
#include "Variant.h"
#include "Wait.h"

namespace vistrello {

// Where the driver shows what it read from the presentation program.
class ShowLabels {
public:
    virtual ~ShowLabels() = default;
    virtual void showVersion(const std::string& version) = 0;
    virtual void showSlideCount(const std::string& count) = 0;
};

// For a caller with no labels to show them in.
class NoShowLabels : public ShowLabels {
public:
    void showVersion(const std::string&) override {}
    void showSlideCount(const std::string&) override {}
};

// Runs the chosen presentation as a full-screen slide show in "PowerPoint.Application",
// one late-bound call after the other. Handles still held when the driver is destroyed
// are released without closing anything, so a failed job leaves the show as it was.
class PowerPointDriver {
public:
    // `wait` passes the fixed waits after "Open" and "Slides"; `poll`, the time between
    // tries for another job's show copy (by default `wait` too).
    PowerPointDriver(const ClassRegistry& registry, ProgramState& state, KeyboardInput& keyboard,
                     Wait wait, Wait poll = {});

    // `everyStep`: the show plays each slide's effects, one click at a time, in place of
    // showing every slide built.
    void openShow(const std::string& chosenPath, ShowLabels& labels, bool everyStep = false);
    // The show as it plays for an audience: its transitions, effects and timings on its own
    // clock; `advance` is a click.
    void openPlayedShow(const std::string& chosenPath, ShowLabels& labels);
    // As it plays: the slide shown (from 1), the clicks made of it, and why the show paused
    // within `bound`.
    int showPosition();
    std::chrono::milliseconds sinceSlideBegan();
    // In how long the slide moves on by its own time, once the show knows; below 0 otherwise.
    std::chrono::milliseconds untilMovesOn();
    // How long the whole show takes as the deck gives it, a click taking `click`.
    std::chrono::milliseconds expectedLength(std::chrono::milliseconds click);
    // The first slide begun anew, its transition played.
    void restartShow();
    int clickIndex();
    ShowPause waitWhilePlaying(std::chrono::milliseconds bound);
    int slideCount() const;
    // What the program warned of while it opened the presentation, in its words.
    std::vector<std::string> loadWarnings();
    // Whether the deck hides `slide` (from 1) from its show.
    bool slideHidden(int slide);
    // The clicks of the slide shown; `advance` makes the next one, or else goes on to the
    // next slide.
    int clickCount();
    void advance();
    void close();
    // Closes the presentation alone: the program stays, for the next one to attach to.
    void closePresentation();

private:
    void open(const std::string& chosenPath, ShowLabels& labels, const char* mode);
    void attachOrStart();
    void releaseHandles();

    const ClassRegistry& registry_;
    ProgramState& state_;
    KeyboardInput& keyboard_;
    Wait wait_;
    Wait poll_;

    Variant PowerPointApp_;
    Variant presentations_;
    Variant presentation_;
    Variant slides_;
    Variant count_;
    Variant showWindow_;
    Variant ShowView_;
};

}  // namespace vistrello
