#pragma once

#include <memory>

namespace vistrello {

// Keeps the user's keys and clicks from the show while it is copied: one would blank it,
// open its menu or move it on, and the picture would no longer be the slide.
class InputGrab {
public:
    virtual ~InputGrab() = default;
    // Takes the keyboard and the pointer; throws when another program keeps them.
    virtual void grab() = 0;
    // Whether the Escape key was pressed since the grab: the user wants the job to stop. May
    // be asked from any thread, while the job waits on another process.
    virtual bool stopAsked() = 0;
    // Gives them back; the keys and clicks taken meanwhile are dropped.
    virtual void release() = 0;
};

// The X11 implementation: an active grab of both on a connection of its own.
std::unique_ptr<InputGrab> systemInputGrab();

}  // namespace vistrello
