#pragma once

// The one check of a deck's file before anything is started for it.

#include <optional>
#include <string>

namespace vistrello {

// Why a name is no deck file we can read; every cause is of kind DeckMissing.
struct DeckFileProblem {
    enum class Cause { Missing, NotRegular, Unreadable };
    Cause cause;
    int error = 0;  // the system's, when it is not Missing or NotRegular
    // "the file does not exist", "it is not a regular file", or the system's text.
    std::string reason() const;
};

// Nothing when `path` is a regular file this process can open for reading. A FIFO is never
// opened: it would block its reader for good.
std::optional<DeckFileProblem> checkDeckFile(const std::string& path);

}  // namespace vistrello
