#pragma once

// The converter process: started by a program of ours with the hidden option --converter and
// the folder the program made for it, it converts the decks it is handed on its standard
// input, one by one, on a private screen of its own with an office of its own, and reports on
// its standard output (Channel.h). The folder goes with it.

#include <string>

namespace vistrello::convert {

inline constexpr const char* kConverterOption = "--converter";
// After the folder: the container it runs in is the office's sandbox.
inline constexpr const char* kInContainerOption = "--in-container";

// Its exit status: 0 once its input ends, 1 when it could not go on.
int runConverter(const std::string& folder, bool inContainer = false);

}  // namespace vistrello::convert
