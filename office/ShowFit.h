#pragma once

// Where a show must run for its slide to fill a picture of a given size edge to edge.
//
// The office fits the page into the show's window keeping its ratio (integer arithmetic in
// the page's own units), centres it, and then paints it one pixel smaller than that fit. The
// last pixel or two of the painted page blend with the blank around it (more, on a screen
// past 2560 pixels). So the show is given a monitor whose fit is the picture's slide area and
// that margin more each way, and the
// picture is that area copied from the top left of the painted page: all of it the slide's.

#include "ScreenRect.h"

namespace vistrello::impress {

// A page's size in the office's units (hundredths of a millimetre).
struct PageSize {
    long width = 0;
    long height = 0;
};

struct ShowFit {
    ScreenRect monitor;    // where the show is to run, at the screen's origin
    ScreenRect slide;      // the picture's slide area, on the screen
    ScreenRect inPicture;  // where that area goes in the picture; the rest is black
    friend bool operator==(const ShowFit&, const ShowFit&) = default;
};

// The office's own fit of `page` into a window of width x height: the painted page's rect
// in the window, before the pixel it takes off.
ScreenRect officeFit(const PageSize& page, int width, int height);

// How much larger than the picture a screen must be for any monitor `fitShow` lays out. A
// page whose ratio is too far from the picture's for that gets the largest monitor that fits.
inline constexpr int kShowFitSlack = 64;

// For a picture of width x height. A page of no size is fitted as if it were the picture's.
ShowFit fitShow(const PageSize& page, int width, int height);

}  // namespace vistrello::impress
