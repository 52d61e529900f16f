#include "ScreenWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string_view>
#include <thread>

namespace vistrello::impress {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSampleInterval = std::chrono::milliseconds(40);

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

ScreenWatch::ScreenWatch() : display_(XOpenDisplay(nullptr)) {}

ScreenWatch::~ScreenWatch() {
    if (display_) XCloseDisplay(display_);
}

std::uint64_t ScreenWatch::fingerprint() {
    if (!display_) return 0;
    const int screen = DefaultScreen(display_);
    std::unique_ptr<XImage, ImageDeleter> image(
        XGetImage(display_, RootWindow(display_, screen), 0, 0, DisplayWidth(display_, screen),
                  DisplayHeight(display_, screen), AllPlanes, ZPixmap));
    if (!image) return 0;
    return std::hash<std::string_view>{}(std::string_view(
        image->data,
        static_cast<std::size_t>(image->bytes_per_line) * static_cast<std::size_t>(image->height)));
}

bool ScreenWatch::waitForNewStillPicture(std::uint64_t before, std::chrono::milliseconds still,
                                         std::chrono::milliseconds timeout) {
    if (!display_) return false;
    const auto deadline = Clock::now() + timeout;
    std::uint64_t last = before;
    auto lastChanged = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kSampleInterval);
        const std::uint64_t now = fingerprint();
        if (now != last) {
            last = now;
            lastChanged = Clock::now();
        } else if (now != before && Clock::now() - lastChanged >= still) {
            return true;
        }
    }
    return false;
}

}  // namespace vistrello::impress
