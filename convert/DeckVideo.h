#pragma once

// One deck's show recorded as it plays, as one video file: frames at a constant rate from the
// private screen, each slide for its own time, a click where the show waits for one.

#include <string>
#include <utility>

#include "Channel.h"
#include "ConverterServices.h"
#include "DeckJob.h"
#include "PowerPointDriver.h"

namespace vistrello::convert {

// The show of `copy`, opened by `driver`, into `file` in the open folder `folder`: told once
// it is whole. Throws for what stopped it; nothing of the file is left then.
void recordShow(ConverterServices& services, const ConvertDeck& job, PowerPointDriver& driver,
                const std::string& copy, int folder, const std::string& file,
                const DeckProgress& progress, DeckOutcome& outcome);

// The folder and name of a deck's video: named after its pictures' folder, beside it.
std::pair<std::string, std::string> videoPlaceOf(const ConvertDeck& job);

}  // namespace vistrello::convert
