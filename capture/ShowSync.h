#pragma once

// The contract between the screen copy and the presentation program that runs the show.

#include <functional>

#include "ScreenRect.h"

namespace vistrello {

// The presentation program's own word on what the screen shows. The screen copy asks
// it, so that no picture is taken before the slide is painted, nor after the show died,
// nor of anything but the show; the keyboard asks it whose windows are the program's.
class ShowSync {
public:
    virtual ~ShowSync() = default;
    // Returns once the slide the show was last sent to is fully painted; throws when the
    // show is gone or did not paint in time.
    virtual void waitUntilSlidePainted() = 0;
    // Returns, once it does, the X window of the show that covers exactly `area`; throws
    // when no window of the show does so in time. 0 when there is no show to ask.
    virtual unsigned long waitUntilShowCovers(const ScreenRect& area) = 0;
    // Throws when the show was no longer on the screen at the copy just taken.
    virtual void confirmSlideShown() = 0;
    // Takes the show out of full-screen and lets other windows above it again: the job is
    // over, and its error box must be seen.
    virtual void releaseScreen() = 0;
    // Whether the process is the show's program, so that its windows may get our keys.
    virtual bool isShowProgram(long processId) = 0;
    // From now on, until it is given an empty one, the program gives up as soon as `asked`
    // says so (the user wants the job to stop), also inside a long call: it is ended, and
    // the call fails. `asked` is called from other threads too.
    virtual void giveUpWhen(std::function<bool()> asked) = 0;
};

// For a presentation program that paints by itself, with no word to wait for.
class NoShowSync : public ShowSync {
public:
    void waitUntilSlidePainted() override {}
    unsigned long waitUntilShowCovers(const ScreenRect&) override { return 0; }
    void confirmSlideShown() override {}
    void releaseScreen() override {}
    bool isShowProgram(long) override { return false; }
    void giveUpWhen(std::function<bool()>) override {}
};

}  // namespace vistrello
