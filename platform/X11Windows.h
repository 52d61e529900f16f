#pragma once

#include <functional>
#include <memory>

struct _XDisplay;

namespace vistrello {

struct DisplayCloser {
    void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// A connection of our own to the X display the environment names; null if none.
DisplayPtr openDisplay();

// The process of the client that made the window, as the X server knows it; 0 if unknown.
long windowOwner(_XDisplay* display, unsigned long window);

// Asks the window manager to keep the full-screen windows of the processes that `isOurs`
// names above all others, so that no window opening during the show covers it. True once
// such a window is there and the manager has taken it above.
bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs);

}  // namespace vistrello
