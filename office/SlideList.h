#pragma once

// Whether a presentation file lists any slide of its own. The office always makes one page
// for a file without any, so only the file itself tells a deck of no slides from a deck of
// one blank slide.

#include <string>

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

// How many pictures, sounds, videos and objects an OOXML or OpenDocument file links outside
// itself (a web address, another file), which a sandboxed office does not load; 0 for a
// PowerPoint 97 file, whose office loads none. Hyperlinks, which load nothing, are not
// counted. Reads no more than a bounded amount of any part, and of parts.
int countExternalLinks(const std::string& path);

}  // namespace vistrello::impress
