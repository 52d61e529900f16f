#pragma once

// Starting the presentation program while the user still chooses the deck, so that the
// first slide comes soon after the choice.

namespace vistrello {

class StartAhead {
public:
    virtual ~StartAhead() = default;
    // Starts the program in the background and returns at once. A start that fails is not
    // reported: the job then starts the program as it would have.
    virtual void startAhead() = 0;
    // Said at the end of every job: a program started ahead that no job took is ended.
    virtual void notNeeded() = 0;
};

// For a presentation program that is not started ahead.
class NoStartAhead : public StartAhead {
public:
    void startAhead() override {}
    void notNeeded() override {}
};

}  // namespace vistrello
