#pragma once

#include <functional>
#include <memory>

namespace vistrello {

// Synthetic key presses into the desktop's keyboard input.
class KeyboardInput {
public:
    virtual ~KeyboardInput() = default;
    // One press of Enter for the window that has the keyboard focus, sent only when that
    // window belongs to the presentation program; otherwise nothing is sent.
    virtual void pressEnter() = 0;
};

// Whether a process is the presentation program, by its process id.
using IsShowProgram = std::function<bool(long processId)>;

// The X11 implementation, through the XTest extension; the X server names the process
// that owns the focused window.
std::unique_ptr<KeyboardInput> systemKeyboard(IsShowProgram isShowProgram);

}  // namespace vistrello
