#pragma once

// The settings our private office profile must have before the office starts.

#include <string>

namespace vistrello::impress {

// Adds our settings to the profile's modifications file, unless they are there already,
// by replacing the whole file. Throws EAutomationError naming the file when it cannot be
// read or written: an office without them could fetch from the network.
void ensureProfileSettings(const std::string& profile);

}  // namespace vistrello::impress
