#pragma once

// One deck's show turned into pictures on the private screen this converter runs on: each
// picture as soon as the show says its slide is painted, checked like the window's.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "ConverterServices.h"

namespace vistrello::convert {

struct DeckOutcome {
    int slides = 0;
    int links = 0;  // pictures, media and objects it links outside itself, never loaded
    std::vector<std::string> warnings;  // what the office warned of, the fonts not here
    std::vector<std::string> pictures;  // the files written, in order
    std::optional<Failure> failure;     // why not every picture was written
    DeckTimes times;
};

// Told once the show is up, then each picture as it is written, or the video once it is.
struct DeckProgress {
    std::function<void(const DeckOutcome& counted, const std::string& hidden)> counted;
    std::function<void(const Pictured& picture)> written;
    std::function<void(const Recorded& video)> recorded;
    std::function<void(const Recording& video)> recording;
};

// Never throws: what went wrong is the outcome's failure. A folder made for a deck that gave
// no picture is removed again. The office stays for the next deck.
// The deck is copied into `folder` and shown from there.
DeckOutcome convertDeck(ConverterServices& services, const ConvertDeck& job,
                        const DeckProgress& progress, const ConverterFolder& folder);

}  // namespace vistrello::convert
