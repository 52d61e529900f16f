#pragma once

// Whether a presentation file lists any slide of its own. The office always makes one page
// for a file without any, so only the file itself tells a deck of no slides from a deck of
// one blank slide.

#include <optional>
#include <string>

#include "Exceptions.h"

namespace vistrello::impress {

enum class SlideList {
    Empty,     // the file's own list names no slide
    NotEmpty,  // it names one at least
    Unread,    // not a kind we read, or not read to its end: the office's count stands
};

// Reads OOXML (.pptx, .ppsx), OpenDocument (.odp, and flat .fodp) and PowerPoint 97
// (.ppt, .pps) files, telling them by their contents. Stops at the first slide it finds, and
// reads no more than a bounded amount of any part.
SlideList readSlideList(const std::string& path);

// How many slides the file's own list names, read the same way to its end; -1 when it cannot
// be told (not a kind we read, encrypted, or past the bounds of what is read).
int countSlides(const std::string& path);

// What a deck's file tells against it before any office opens it.
struct DeckRefusal {
    FailureKind kind;
    std::string reason;
};

// The most a deck's package may inflate to, in all; and past its first mebibyte, the most
// times its own size (a zip bomb costs its office minutes before any bound ends it).
inline constexpr long long kMostInflated = 1LL << 30;
inline constexpr long long kMostInflation = 100;
// The most pixels a picture of a deck may declare: 1 GiB once decoded, at 4 bytes each. A
// picture that decodes to gigabytes from a few kilobytes is refused the same way whichever
// office would show it (one runs out of memory, another draws it not at all).
inline constexpr long long kMostPicturePixels = 1LL << 28;

// A password (a PowerPoint 97 file encrypted, or an OOXML package inside its encrypted OLE
// file), a package whose parts say they inflate past the bounds above, or a picture that
// declares more pixels; nothing when the office may try it. Reads the package's directory
// and its pictures' headers only.
std::optional<DeckRefusal> refusalBeforeOffice(const std::string& path);

// "2 GiB", "1.5 GiB", "300 MiB": a size as a reason tells it.
std::string sizeText(long long bytes);

}  // namespace vistrello::impress
