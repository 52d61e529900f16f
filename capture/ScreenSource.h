#pragma once

#include <QImage>
#include <QSize>
#include <memory>

namespace vistrello {

// The desktop's pixels, as the capture copies them.
class ScreenSource {
public:
    virtual ~ScreenSource() = default;
    // The primary screen's size as the system reports it now.
    virtual QSize primaryScreenSize() = 0;
    // Copies the primary screen from its top-left corner into the surface's, over the
    // surface's whole size. The surface may get new pixel memory of the same size.
    virtual void copyScreen(QImage& surface) = 0;
};

// The X11 root window of the primary screen.
std::unique_ptr<ScreenSource> systemScreen();

}  // namespace vistrello
