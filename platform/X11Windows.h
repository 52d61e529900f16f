#pragma once

#include <functional>

struct _XDisplay;

namespace vistrello {

// The process of the client that made the window, as the X server knows it; 0 if unknown.
long windowOwner(_XDisplay* display, unsigned long window);

// Asks the window manager to keep the full-screen windows of the processes that `isOurs`
// names above all others, so that no window opening during the show covers it. True once
// such a window is there and the manager has taken it above.
bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs);

}  // namespace vistrello
