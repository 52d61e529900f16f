#pragma once

// The show's window on the X display: kept above other windows, found where it covers the
// monitor the pictures are copied from, and stepped back after a failed job. Only windows
// of our own office count.

#include <functional>

#include "ScreenRect.h"
#include "X11Windows.h"

namespace vistrello::impress {

class ShowWindow {
public:
    using IsOurs = std::function<bool(long processId)>;

    explicit ShowWindow(IsOurs isOurs) : isOurs_(std::move(isOurs)) {}

    // A new show: its window comes and turns full-screen on its own time.
    void showStarted() { keptAbove_ = placed_ = false; }
    // Asks the window manager, until it has once, to keep the show above other windows.
    void keepAbove();

    struct Covering {
        unsigned long window = 0;
        // Its slide may not be on it: it had to be waited for (moved or resized just now), or
        // it is placed for the first time since the show began.
        bool moved = false;
    };
    // The show's window that covers exactly `area`, once it does; throws saying where the
    // show is when none does in time.
    Covering waitUntilCovers(const ScreenRect& area);

    // Takes the show out of full-screen and lets other windows in front of it. True when
    // the show is a window outside the window manager, which stays over everything.
    bool stepBack();

private:
    IsOurs isOurs_;
    bool keptAbove_ = false;
    bool placed_ = false;
    DisplayPtr display_;  // asks where the show's window is, once a slide
};

}  // namespace vistrello::impress
