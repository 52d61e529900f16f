#pragma once

// Which decks a command line names, and where each one's pictures go.

#include <optional>
#include <string>
#include <vector>

#include "Channel.h"

#include "DeckRequest.h"

namespace vistrello::batch {

// A deck as found: its path, and the folders between the folder given and it ("2026/q1"),
// which its pictures' folder mirrors under --output.
struct FoundDeck {
    FoundDeck(std::string path, std::string under = {})
        : path(std::move(path)), under(std::move(under)) {}
    std::string path;
    std::string under;
    friend bool operator==(const FoundDeck&, const FoundDeck&) = default;
};

// The decks, in order: a folder stands for the files directly in it named as presentations
// are (the name a hint; each is then known by its content), and with `recursive` for those of
// the folders below it too, in name order. EUsage for a folder that holds none, saying what
// it holds.
std::vector<FoundDeck> expandDecks(const std::vector<std::string>& arguments,
                                   bool recursive = false);

// One deck and its folder, or why it cannot be converted before it is even tried.
struct PlannedDeck {
    std::string deck;
    std::string folder;
    std::optional<convert::Failure> refusal;  // none when it is to be converted
    bool folderWasThere = false;              // before this run: it is never removed
};

// The folder by the window's naming rule, beside the deck or in `output`. Two decks that
// would share a folder: the second is refused, not mixed into the first one's pictures.
std::vector<PlannedDeck> planDecks(const std::vector<FoundDeck>& decks,
                                   const std::optional<std::string>& output);

}  // namespace vistrello::batch
