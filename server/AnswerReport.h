#pragma once

// The report of a deck converted, as an answer holds it: its pictures by their names alone.

#include <string>

#include "ConversionQueue.h"

namespace vistrello::server {

// pictures.json of `conversion`, of the deck the client named `deckName`, with its line break.
std::string answerReport(const Conversion& conversion, const std::string& deckName);

// The same as the value of one header: its JSON, every character past ASCII escaped.
std::string reportHeader(const Conversion& conversion, const std::string& deckName);

// The name a picture has in an answer: its file's, without the server's folder.
std::string answerName(const convert::Pictured& picture);
// And a video's: the deck's name, its extension the video's ("talk.pptx": "talk.mp4"), or
// show.mp4 for a deck of no name.
std::string answerName(const convert::Recorded& video, const std::string& deckName);
// A Content-Disposition that names an attachment `name`: its plain form of ASCII, and the
// name itself for those who read it (RFC 6266).
std::string attachment(const std::string& name);

}  // namespace vistrello::server
