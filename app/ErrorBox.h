#pragma once

#include <string>

namespace vistrello {

// A full stop is appended when the last byte of a non-empty message is above '.'.
std::string errorBoxText(const std::string& message);

// The executable's name without its folder, cut at its first '.', the first character
// kept and the rest lower-cased.
std::string applicationTitle(const std::string& executablePath);

// The stop box with one "OK" button, modal for the whole program.
void showErrorBox(const std::string& message);

}  // namespace vistrello
