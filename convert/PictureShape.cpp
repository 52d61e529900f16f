/*
 * Works out pixel sizes from the size asked and a page's shape, with no state kept between calls.
 * pictureFor fills in a side left at 0, shownFor enlarges the result to where the show is painted,
 * and screenFor tries shownFor over a range of shapes to find one screen that holds them.
 */
#include "PictureShape.h"

#include <algorithm>
#include <cmath>

#include "DeckRequest.h"

namespace vistrello::convert {

namespace {

// Each division rounds up, and the larger need wins: 640x360 gives 1599/640 = 2 and 899/360 = 2,
// so it is painted at 1280x720. Both sides must be above 0.
int multipleToPaintWell(PixelSize picture) {
    const auto times = [](int side, int well) { return (well + side - 1) / side; };
    return std::max(
        {1, times(picture.width, kWellPainted.width), times(picture.height, kWellPainted.height)});
}

}  // namespace

PixelSize pictureFor(PixelSize asked, const impress::PageSize& given) {
    const impress::PageSize page =
        given.width > 0 && given.height > 0 ? given : impress::PageSize{16, 9};
    const double ratio = static_cast<double>(page.width) / static_cast<double>(page.height);
    PixelSize picture = asked;
    if (asked.height == 0)
        picture.height = static_cast<int>(std::lround(asked.width / ratio));
    else if (asked.width == 0)
        picture.width = static_cast<int>(std::lround(asked.height * ratio));
    // Each side is clamped alone, so an extreme page loses its exact shape. The lower bound of 1
    // keeps later divisions from dividing by 0.
    picture.width = std::clamp(picture.width, 1, kLargestWidth);
    picture.height = std::clamp(picture.height, 1, kLargestHeight);
    return picture;
}

PixelSize shownFor(PixelSize picture, PixelSize screen) {
    const int times = multipleToPaintWell(picture);
    PixelSize shown{picture.width * times, picture.height * times};
    if (shown.width <= screen.width && shown.height <= screen.height) return shown;
    // Too large for the screen: as large as it holds, the picture's shape kept.
    const double scale = std::min(static_cast<double>(screen.width) / picture.width,
                                  static_cast<double>(screen.height) / picture.height);
    return {std::max(1, static_cast<int>(picture.width * scale)),
            std::max(1, static_cast<int>(picture.height * scale))};
}

PixelSize screenFor(PixelSize asked) {
    const PixelSize largest{kLargestWidth, kLargestHeight};
    if (asked.width > 0 && asked.height > 0) return shownFor(asked, largest);
    // Each shape from square to 2:1 at the side asked: the screen holds the largest show.
    PixelSize screen;
    const int side = asked.width > 0 ? asked.width : asked.height;
    for (int other = (side + 1) / 2; other <= std::min(2 * side, kLargestWidth); ++other) {
        if (asked.width > 0 && other > side) break;
        if (asked.height > 0 && other < side) continue;
        const PixelSize shown =
            shownFor(asked.width > 0 ? PixelSize{side, other} : PixelSize{other, side}, largest);
        // The two maxima can come from different shapes: at height 360, a width of 360 needs
        // 1080x1080 and 720 needs 1440x720.
        screen = {std::max(screen.width, shown.width), std::max(screen.height, shown.height)};
    }
    return screen;
}

}  // namespace vistrello::convert
