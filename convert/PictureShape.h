#pragma once

// How large a deck's pictures are, where the show is painted for them, and how large a
// screen that takes. A picture is the size asked, or as wide (or high) as asked and as high
// (or wide) as its page's shape makes it. A picture smaller than the office paints well is
// shown at a whole multiple of its size and scaled down.

#include "ShowFit.h"

namespace vistrello::convert {

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

// The least the office paints a slide at, each way, for its text to look as it does large.
inline constexpr PixelSize kWellPainted{960, 540};

// For `asked` (a side 0 where it follows the page) and a deck's page; a page of no size
// counts as 16:9.
PixelSize pictureFor(PixelSize asked, const impress::PageSize& page);

// Where the show paints `picture`: itself, or the least whole multiple of it that is painted
// well, and never more than `screen` (which the picture is then shown scaled to).
PixelSize shownFor(PixelSize picture, PixelSize screen);

// The screen for the pictures asked: room for the show of any page from square to 2:1 at the
// side asked (a page beyond is shown smaller and scaled up).
PixelSize screenFor(PixelSize asked);

}  // namespace vistrello::convert
