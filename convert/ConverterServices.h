#pragma once

// What a converter works with, for all its decks on one private screen: one office, the
// screen's copy and its keyboard.

#include <memory>

#include "ClassRegistry.h"
#include "ConverterFolder.h"
#include "KeyboardInput.h"
#include "PrivateScreen.h"
#include "ScreenSource.h"
#include "ShowSync.h"

namespace vistrello::convert {

struct ConverterServices {
    ClassRegistry registry;
    std::shared_ptr<ShowSync> show;
    std::unique_ptr<KeyboardInput> keyboard;
    std::unique_ptr<ScreenSource> screen;
};

// The real services on `screen`, with the office's profile in `folder`. The screen becomes this
// process's display (DISPLAY and XAUTHORITY): the office it starts and every connection it
// opens go there.
std::unique_ptr<ConverterServices> makeConverterServices(const PrivateScreen& screen,
                                                         const ConverterFolder& folder);

}  // namespace vistrello::convert
