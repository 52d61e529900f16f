#include "ShowFit.h"

#include <algorithm>

namespace vistrello::impress {

namespace {

// What the office paints beyond the picture's slide area, each way: the pixel it takes off,
// and the two its painting blends with the blank; past 2560 pixels its rounding in the page's
// units costs two more every 2560 (a pale row at 3840x2160, three at 7680x4320).
int marginFor(int width, int height) { return 3 + (std::max(width, height) - 1) / 2560 * 2; }

}  // namespace

ScreenRect officeFit(const PageSize& page, int width, int height) {
    long fitWidth = width, fitHeight = height;
    // Compared as the office compares them, in doubles; sized as it sizes them, in integers.
    const double pageRatio = static_cast<double>(page.width) / static_cast<double>(page.height);
    const double windowRatio = static_cast<double>(width) / static_cast<double>(height);
    if (pageRatio > windowRatio)
        fitHeight = fitWidth * page.height / page.width;
    else if (pageRatio < windowRatio)
        fitWidth = fitHeight * page.width / page.height;
    return {static_cast<int>((width - fitWidth) >> 1), static_cast<int>((height - fitHeight) >> 1),
            static_cast<int>(fitWidth), static_cast<int>(fitHeight)};
}

ShowFit fitShow(const PageSize& given, int width, int height) {
    const PageSize page = given.width > 0 && given.height > 0 ? given : PageSize{width, height};
    ShowFit fit;
    ScreenRect area = officeFit(page, width, height);
    // A page a hair off the picture's ratio (a 16:9 deck whose size was rounded as it was
    // saved) loses its last column or row to the office's integer fit: it fills the picture,
    // the hair cut off the page's far side.
    if (width - area.width <= 1 && height - area.height <= 1) area = {0, 0, width, height};
    fit.inPicture = area;
    // The smallest monitor whose fit is the area and the margin, each way: one side is kept
    // and the other follows the page, so each grows until the other's fit is wide enough.
    const int margin = marginFor(width, height);
    int monitorWidth = area.width + margin, monitorHeight = area.height + margin;
    ScreenRect painted = officeFit(page, monitorWidth, monitorHeight);
    while (monitorWidth < width + kShowFitSlack && monitorHeight < height + kShowFitSlack) {
        if (painted.width < area.width + margin)
            ++monitorHeight;
        else if (painted.height < area.height + margin)
            ++monitorWidth;
        else
            break;
        painted = officeFit(page, monitorWidth, monitorHeight);
    }
    fit.monitor = {0, 0, monitorWidth, monitorHeight};
    fit.slide = {painted.x, painted.y, std::min(area.width, painted.width),
                 std::min(area.height, painted.height)};
    fit.inPicture.width = fit.slide.width;
    fit.inPicture.height = fit.slide.height;
    return fit;
}

}  // namespace vistrello::impress
