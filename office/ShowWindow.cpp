#include "ShowWindow.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "DispatchObject.h"

namespace vistrello::impress {

using namespace std::chrono_literals;

namespace {

// The window manager moves and resizes a full-screen window soon after the monitor changes;
// on a busy machine it may take seconds.
constexpr auto kCoverTimeout = 10s;
// A notification or a volume display in front of the show goes by itself within seconds.
constexpr auto kInFrontTimeout = 8s;

// The show's window is the office's full-screen one: full-screen for the window manager,
// or a window outside it (the office's way under sway). Failing both, the office's top-most
// window, above the document it shows.
unsigned long showWindowCovering(const std::vector<ClientWindow>& windows, const ScreenRect& area) {
    const auto covers = [&](const ClientWindow* window) { return window && window->area == area; };
    const ClientWindow* top = nullptr;
    const ClientWindow* fullScreen = nullptr;
    for (const ClientWindow& window : windows) {
        if (window.coversLikeAShow() && (!fullScreen || covers(&window))) fullScreen = &window;
        if (!top || window.stacking > top->stacking) top = &window;
    }
    if (fullScreen) return covers(fullScreen) ? fullScreen->id : 0;
    return covers(top) ? top->id : 0;
}

}  // namespace

// A window opening during the show must stay behind it, out of the pictures.
void ShowWindow::keepAbove() {
    if (!keptAbove_) keptAbove_ = keepFullScreenWindowsAbove(isOurs_);
}

ShowWindow::Covering ShowWindow::waitUntilCovers(const ScreenRect& area) {
    if (!display_) display_ = openDisplay();
    if (!display_)
        throw EAutomationError("Cannot open the X display to find the slide show",
                               FailureKind::ShowLost);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + kCoverTimeout;
    for (bool moved = false;; moved = true) {
        const auto windows = windowsOf(display_.get(), isOurs_);
        if (const unsigned long show = showWindowCovering(windows, area)) {
            // Another program's window above the show would be in the picture.
            const auto inFront = windowsInFront(display_.get(), show, area, isOurs_);
            // A slide painted before the window manager placed the window may be lost (seen
            // on small screens): the first slide is painted again once it is in place.
            if (inFront.empty()) return {show, moved || !std::exchange(placed_, true)};
            if (std::chrono::steady_clock::now() > start + kInFrontTimeout)
                throw EAutomationError("A window of another program stays in front of the show: " +
                                           inFront.front().name,
                                       FailureKind::ShowLost);
            std::this_thread::sleep_for(50ms);
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            const auto fullScreen =
                std::find_if(windows.begin(), windows.end(),
                             [](const auto& window) { return window.coversLikeAShow(); });
            if (fullScreen == windows.end())
                throw EAutomationError(
                    "The slide show is not on the screen as a full-screen window");
            throw EAutomationError("The screen changed during the show: the show is at " +
                                       describe(fullScreen->area) + ", the primary monitor at " +
                                       describe(area),
                                   FailureKind::ShowLost);
        }
        std::this_thread::sleep_for(50ms);
    }
}

bool ShowWindow::stepBack() {
    stepBackFullScreenWindows(isOurs_);
    return hasUnmanagedWindows(isOurs_);
}

}  // namespace vistrello::impress
