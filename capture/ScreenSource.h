#pragma once

#include <QImage>
#include <memory>

#include "Exceptions.h"
#include "ScreenRect.h"

namespace vistrello {

// The screen could not be copied: no picture may be made of this slide.
class EScreenCopyError : public Exception {
public:
    explicit EScreenCopyError(const std::string& message)
        : Exception(message, FailureKind::ShowLost) {}
};

// The desktop's pixels, as the capture copies them.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The primary monitor's rectangle in device pixels, as the X server reports it now.
    virtual ScreenRect primaryMonitor() = 0;
    // Copies `area` of the screen into the surface, which gets new pixel memory of the
    // area's size. Where the screen itself has no pixels (rootless Xwayland), the window
    // `showWindow`, which covers exactly `area`, is copied instead. Throws EScreenCopyError
    // when no copy of that size could be had; the surface is then left as it was.
    virtual void copyScreen(const ScreenRect& area, unsigned long showWindow, QImage& surface) = 0;
};

// The X11 root window, as RandR reports its monitors.
std::unique_ptr<ScreenSource> systemScreen();

}  // namespace vistrello
