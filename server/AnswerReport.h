#pragma once

// The report of a deck converted, as an answer holds it: its pictures by their names alone.

#include <string>

#include "ConversionQueue.h"

namespace vistrello::server {

// pictures.json of `conversion`, of the deck the client named `deckName`, with its line break.
std::string answerReport(const Conversion& conversion, const std::string& deckName);

// The name a picture has in an answer: its file's, without the server's folder.
std::string answerName(const convert::Pictured& picture);
// And a video's: show.mp4 or show.webm.
std::string answerName(const convert::Recorded& video);

}  // namespace vistrello::server
