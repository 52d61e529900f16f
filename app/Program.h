#pragma once

#include <QImage>
#include <memory>

#include "ClassRegistry.h"
#include "Clipboard.h"
#include "DisplayLock.h"
#include "InputGrab.h"
#include "KeyboardInput.h"
#include "ProgramState.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "StartAhead.h"
#include "Wait.h"

namespace vistrello {

// What lives from start-up to exit besides the window: the program-wide texts and the
// desktop services the jobs use.
struct Program {
    ProgramState state;
    ClassRegistry registry;
    std::unique_ptr<KeyboardInput> keyboard;
    std::unique_ptr<ScreenSource> screen;
    std::shared_ptr<ShowSync> show;
    std::shared_ptr<StartAhead> startAhead;  // the presentation program, while the user chooses
    std::unique_ptr<SystemClipboard> systemClipboard;
    std::unique_ptr<TClipboard> clipboard;
    Wait wait;
    std::unique_ptr<DisplayLock> displayLock;
    std::unique_ptr<InputGrab> input;
};

// The real services of this desktop.
std::unique_ptr<Program> makeDesktopProgram();

}  // namespace vistrello
