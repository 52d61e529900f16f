#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ScreenRect.h"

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

// The process of the client that owns the selection (CLIPBOARD, say) now; 0 if none.
long selectionOwner(_XDisplay* display, const char* selection);

// A top-level window, as the window manager lists it, or one that it does not manage.
struct ClientWindow {
    unsigned long id = 0;
    ScreenRect area;  // where it is on the screen now
    bool fullScreen = false;
    bool above = false;
    bool unmanaged = false;  // override-redirect: above every managed window
    int stacking = -1;       // its place among the root's children, the bottom one 0

    // Over everything else on its monitor: the office's two ways of going full-screen.
    bool coversLikeAShow() const { return fullScreen || unmanaged; }
};

// The top-level windows of the processes that `isOurs` names: the window manager's, and
// the mapped ones it does not manage.
std::vector<ClientWindow> windowsOf(_XDisplay* display,
                                    const std::function<bool(long processId)>& isOurs);

// A window of another program that is mapped above `show` and overlaps `area`, so that it
// would be in a copy of the screen there.
struct WindowInFront {
    unsigned long id = 0;
    std::string name;  // its title and class, as the user knows it
};

// The windows of other programs than those `isOurs` names that are mapped above the
// top-level window holding `show` and overlap `area`, top-most first. The compositing
// manager's own windows do not count: they show what is below.
std::vector<WindowInFront> windowsInFront(_XDisplay* display, unsigned long show,
                                          const ScreenRect& area,
                                          const std::function<bool(long processId)>& isOurs);

// Asks the window manager to keep the full-screen windows of the processes that `isOurs`
// names above all others, so that no window opening during the show covers it. True once
// such a window is there and the manager has taken it above.
bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs);

// Whether a process that `isOurs` names shows a window that no window manager handles
// (override-redirect).
bool hasUnmanagedWindows(const std::function<bool(long processId)>& isOurs);

// Asks the window manager to take the windows of the processes that `isOurs` names out of
// full-screen and let other windows above them again. A full-screen window stays above all
// others on some compositors (sway) whatever its other states.
void stepBackFullScreenWindows(const std::function<bool(long processId)>& isOurs);

}  // namespace vistrello
