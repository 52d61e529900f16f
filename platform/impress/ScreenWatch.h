#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

struct _XDisplay;

namespace vistrello::impress {

// The office reports no event when a slide without a transition is on screen, so the
// show's progress is read off the screen itself: a new picture that has stopped changing.
class ScreenWatch {
public:
    ScreenWatch();
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    std::uint64_t fingerprint();
    // True once the screen differs from `before` and has held still for `still`; false
    // when that did not happen within `timeout`.
    bool waitForNewStillPicture(std::uint64_t before, std::chrono::milliseconds still,
                                std::chrono::milliseconds timeout);

private:
    _XDisplay* display_ = nullptr;
};

}  // namespace vistrello::impress
