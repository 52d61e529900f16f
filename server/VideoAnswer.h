#pragma once

// The answer of a deck made into a video: the file itself, its report in a header.

#include <atomic>
#include <cstdint>
#include <string>

#include "ConversionQueue.h"

struct MHD_Response;

namespace vistrello::server {

// The video of `conversion`, whole, as the answer's body; its report in the header
// X-Vistrello-Report (its JSON, every character past ASCII escaped). The bytes sent are added
// to `bytesOut`. Throws Exception when it cannot be made.
MHD_Response* videoAnswer(const Conversion& conversion, const std::string& deckName,
                          std::atomic<std::uint64_t>& bytesOut);

}  // namespace vistrello::server
