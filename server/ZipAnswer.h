#pragma once

// The answer of a deck converted: its pictures and pictures.json in a ZIP, made as it is sent.

#include <atomic>
#include <cstdint>
#include <string>

#include "ConversionQueue.h"
#include "ZipStream.h"

struct MHD_Response;

namespace vistrello::server {

// What the ZIP of `conversion` holds: its pictures, then pictures.json.
std::vector<ZipEntry> answerEntries(const Conversion& conversion, const std::string& deckName);

// The response for `conversion` of the deck the client named `deckName`; the bytes sent are
// added to `bytesOut`. Throws Exception when it cannot be made.
MHD_Response* zipAnswer(const Conversion& conversion, const std::string& deckName,
                        std::atomic<std::uint64_t>& bytesOut);

}  // namespace vistrello::server
