/*
 * Samples the X11 root window to tell when the screen has changed and come to rest. picture()
 * boils a few rows down to a hash and a one-colour flag, and both waits hand their rule to
 * waitUntilStill, which polls until the picture has stayed equal long enough or time runs out.
 * Without a display the waits return at once.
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

// XDestroyImage is a macro, so unique_ptr needs a functor around it.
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
    // The screen's size now: it may have changed since the connection was opened.
    Window root = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display_, DefaultRootWindow(display_), &root, &x, &y, &width, &height,
                      &border, &depth))
        return {};
    std::uint64_t hash = 1469598103934665603ull;
    bool uniform = true;
    unsigned long first = 0;
    for (int row = 0; row < kSampledRows; ++row) {
        const int sampled = (2 * row + 1) * static_cast<int>(height) / (2 * kSampledRows);
        std::unique_ptr<XImage, ImageDeleter> image(
            XGetImage(display_, root, 0, sampled, width, 1, AllPlanes, ZPixmap));
        if (!image) return {};
        const std::string_view bytes(image->data, static_cast<std::size_t>(image->bytes_per_line));
        hash = (hash ^ std::hash<std::string_view>{}(bytes)) * 1099511628211ull;
        if (row == 0) first = XGetPixel(image.get(), 0, 0);
        // Every eighth pixel is held against the first one of the top sampled row. After one
        // mismatch the later rows are only hashed.
        for (int column = 0; column < static_cast<int>(width) && uniform; column += 8)
            uniform = XGetPixel(image.get(), column, 0) == first;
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
    // Starts now, so even an unchanging screen is watched for the whole of `still`, and `timeout`
    // has to be longer than that.
    auto lastChanged = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(kSampleInterval);
        const Picture now = picture();
        if (!(now == last)) {
            // A change restarts the stillness clock whether or not `accept` would take the new
            // picture.
            last = now;
            lastChanged = Clock::now();
        } else if (accept(now) && Clock::now() - lastChanged >= still) {
            return true;
        }
    }
    return false;
}

}  // namespace vistrello::impress
