#pragma once

// Which decks a command line names, and where each one's pictures go.

#include <optional>
#include <string>
#include <vector>

#include "Channel.h"

#include "DeckRequest.h"

namespace vistrello::batch {

// The decks, in order: a folder stands for the files directly in it named as presentations
// are (the name a hint; each is then known by its content).
std::vector<std::string> expandDecks(const std::vector<std::string>& arguments);

// One deck and its folder, or why it cannot be converted before it is even tried.
struct PlannedDeck {
    std::string deck;
    std::string folder;
    std::optional<convert::Failure> refusal;  // none when it is to be converted
    bool folderWasThere = false;              // before this run: it is never removed
};

// The folder by the window's naming rule, beside the deck or in `output`. Two decks that
// would share a folder: the second is refused, not mixed into the first one's pictures.
std::vector<PlannedDeck> planDecks(const std::vector<std::string>& decks,
                                   const std::optional<std::string>& output);

}  // namespace vistrello::batch
