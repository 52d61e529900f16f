/*
 * Reads the X screen as a cheap picture, a hash of sampled rows plus a flag for one plain colour,
 * and waits until successive pictures stop differing. Both public waits share one polling loop and
 * differ in the starting picture and in which pictures they accept. Without a display the waits
 * return at once.
 */
#include "ScreenWatch.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string_view>
#include <thread>

namespace vistrello::impress {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSampleInterval = std::chrono::milliseconds(40);
constexpr int kSampledRows = 32;

struct ImageDeleter {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

}  // namespace

ScreenWatch::ScreenWatch() : display_(XOpenDisplay(nullptr)) {}

ScreenWatch::~ScreenWatch() {
    if (display_) XCloseDisplay(display_);
}

ScreenWatch::Picture ScreenWatch::picture() {
    if (!display_) return {};
    const int screen = DefaultScreen(display_);
    const int width = DisplayWidth(display_, screen);
    const int height = DisplayHeight(display_, screen);
    std::uint64_t hash = 1469598103934665603ull;
    bool uniform = true;
    unsigned long first = 0;
    for (int row = 0; row < kSampledRows; ++row) {
        // Takes the middle of each of 32 equal bands: at a height of 1080, row 0 gives y 16 and
        // row 31 gives y 1063.
        const int y = (2 * row + 1) * height / (2 * kSampledRows);
        std::unique_ptr<XImage, ImageDeleter> image(
            XGetImage(display_, RootWindow(display_, screen), 0, y, width, 1, AllPlanes, ZPixmap));
        if (!image) return {};
        const std::string_view bytes(image->data, static_cast<std::size_t>(image->bytes_per_line));
        // Multiplying after each row makes the order of rows count, not just their content.
        hash = (hash ^ std::hash<std::string_view>{}(bytes)) * 1099511628211ull;
        if (row == 0) first = XGetPixel(image.get(), 0, 0);
        for (int x = 0; x < width && uniform; x += 8)
            uniform = XGetPixel(image.get(), x, 0) == first;
    }
    return {hash, uniform};
}

void ScreenWatch::waitForStill(std::chrono::milliseconds still, std::chrono::milliseconds timeout) {
    if (display_)
        waitUntilStill(
            picture(), [](const Picture&) { return true; }, still, timeout);
}

bool ScreenWatch::waitForNewStillPicture(const Picture& before, std::chrono::milliseconds still,
                                         std::chrono::milliseconds timeout, bool acceptUniform) {
    if (!display_) return false;
    return waitUntilStill(
        before,
        [&](const Picture& now) { return !(now == before) && (acceptUniform || !now.uniform); },
        still, timeout);
}

bool ScreenWatch::waitUntilStill(Picture last, const std::function<bool(const Picture&)>& accept,
                                 std::chrono::milliseconds still,
                                 std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Stillness is counted from here, so a screen that was still already must hold for the full
    // `still`: with 300 ms and samples 40 ms apart, the eighth sample is the first that can pass.
    auto lastChanged = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kSampleInterval);
        const Picture now = picture();
        if (!(now == last)) {
            // A change restarts the count, and later samples are compared with this picture, no
            // longer with the first one.
            last = now;
            lastChanged = Clock::now();
        } else if (accept(now) && Clock::now() - lastChanged >= still) {
            return true;
        }
    }
    return false;
}

}  // namespace vistrello::impress
