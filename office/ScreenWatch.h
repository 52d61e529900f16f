#pragma once

// The screen read off in a few sampled rows: the fallback when the show says nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

struct _XDisplay;

namespace vistrello::impress {

// Only for when the show sends no word: its progress read off the screen, as a new
// picture that has stopped changing. It keeps no frames: a few sampled rows, hashed.
class ScreenWatch {
public:
    ScreenWatch();
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    struct Picture {
        std::uint64_t fingerprint = 0;
        bool uniform = false;  // one colour all over, as a show window not yet painted
        friend bool operator==(const Picture&, const Picture&) = default;
    };

    Picture picture();
    // Waits until the screen has held still for `still`, at most `timeout`.
    void waitForStill(std::chrono::milliseconds still, std::chrono::milliseconds timeout);
    // True once the screen differs from `before` and has held still for `still`; false
    // when that did not happen within `timeout`. A picture of one colour counts as new
    // only when `acceptUniform`.
    bool waitForNewStillPicture(const Picture& before, std::chrono::milliseconds still,
                                std::chrono::milliseconds timeout, bool acceptUniform = true);

private:
    // Samples until the screen has held still for `still` on a picture `accept` takes.
    bool waitUntilStill(Picture last, const std::function<bool(const Picture&)>& accept,
                        std::chrono::milliseconds still, std::chrono::milliseconds timeout);

    _XDisplay* display_ = nullptr;
};

}  // namespace vistrello::impress
