#pragma once

// The show copy of a ".ppt": made beside the deck, remembered for the run, removed at close.

#include <string>

#include "Exceptions.h"
#include "ProgramState.h"

namespace vistrello {

// The temporary show copy could not be written.
class EShowCopyError : public Exception {
public:
    using Exception::Exception;
};

// A presentation with the extension ".PPT" in any letter case is shown through a copy
// named "QEL_PPT.pps" beside it.
bool needsShowCopy(const std::string& chosenPath);
std::string showCopyFileNameFor(const std::string& chosenPath);
// Copies without ever writing through a link, fifo or device that has the copy's name.
void writeShowCopy(const std::string& from, const std::string& to);

// Writes the copy and remembers it in the state: the file to show from now on.
void makeShowCopy(const std::string& chosenPath, ProgramState& state);
// Every copy of the run goes, not only the last: each is a stray copy of a deck.
void removeShowCopies(const ProgramState& state);

}  // namespace vistrello
