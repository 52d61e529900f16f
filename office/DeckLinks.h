#pragma once

// What a deck links outside itself (a picture, a sound, a video or an object at a web address
// or in another file), counted and cut out of a copy before any office opens it: whatever
// the office could reach, nothing linked is loaded.

#include <string>

namespace vistrello::impress {

// How many pictures, sounds, videos and objects an OOXML or OpenDocument file links outside
// itself; 0 for a PowerPoint 97 file, whose office loads none. Hyperlinks, which load
// nothing, are not counted. Reads no more than a bounded amount of any part, and of parts.
int countExternalLinks(const std::string& path);

// Rewrites the package at `path` without those links (an OOXML relationship to outside is
// removed, an OpenDocument element's link out is taken off it), and returns how many there
// were; a file with none, or no package, is left as it is. The office then shows each as it
// shows a link it cannot find. Throws Exception (damaged) when a part with links cannot be
// read, and (office-unavailable) when the copy cannot be written.
int cutExternalLinks(const std::string& path);

}  // namespace vistrello::impress
