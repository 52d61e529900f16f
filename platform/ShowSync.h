#pragma once

namespace vistrello {

// The presentation program's own word on what the screen shows. The screen copy asks
// it, so that no picture is taken before the slide is painted, nor after the show died;
// the keyboard asks it whose windows are the program's.
class ShowSync {
public:
    virtual ~ShowSync() = default;
    // Returns once the slide the show was last sent to is fully painted; throws when the
    // show is gone or did not paint in time.
    virtual void waitUntilSlidePainted() = 0;
    // Throws when the show was no longer on the screen at the copy just taken.
    virtual void confirmSlideShown() = 0;
    // Whether the process is the show's program, so that its windows may get our keys.
    virtual bool isShowProgram(long processId) = 0;
};

// For a presentation program that paints by itself, with no word to wait for.
class NoShowSync : public ShowSync {
public:
    void waitUntilSlidePainted() override {}
    void confirmSlideShown() override {}
    bool isShowProgram(long) override { return false; }
};

}  // namespace vistrello
