#pragma once

#include <memory>

namespace vistrello {

// Synthetic key presses into the desktop's keyboard input.
class KeyboardInput {
public:
    virtual ~KeyboardInput() = default;
    // One press of Enter, delivered to whatever window has the keyboard focus.
    virtual void pressEnter() = 0;
};

// The X11 implementation, through the XTest extension.
std::unique_ptr<KeyboardInput> systemKeyboard();

}  // namespace vistrello
