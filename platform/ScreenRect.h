#pragma once

#include <string>

namespace vistrello {

// A rectangle of the X screen in device pixels.
struct ScreenRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// As xrandr writes it: 1920x1080+0+0.
inline std::string describe(const ScreenRect& rect) {
    return std::to_string(rect.width) + "x" + std::to_string(rect.height) + "+" +
           std::to_string(rect.x) + "+" + std::to_string(rect.y);
}

}  // namespace vistrello
