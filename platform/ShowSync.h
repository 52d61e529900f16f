#pragma once

namespace vistrello {

// The presentation program's own word on what the screen shows. The screen copy asks
// it, so that no picture is taken before the slide is painted, nor after the show died.
class ShowSync {
public:
    virtual ~ShowSync() = default;
    // Returns once the slide the show was last sent to is fully painted; throws when the
    // show is gone or did not paint in time.
    virtual void waitUntilSlidePainted() = 0;
    // Throws when the show was no longer on the screen at the copy just taken.
    virtual void confirmSlideShown() = 0;
};

// For a presentation program that paints by itself, with no word to wait for.
class NoShowSync : public ShowSync {
public:
    void waitUntilSlidePainted() override {}
    void confirmSlideShown() override {}
};

}  // namespace vistrello
