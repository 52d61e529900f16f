#pragma once

#include <set>
#include <string>

namespace vistrello {

// The program-wide texts that jobs leave behind for later jobs and for shutdown.
struct ProgramState {
    std::string ShowFileName;          // the file handed to the presentation program last
    std::string ShowCopyFileName;      // the temporary show copy made by the last .ppt job
    std::set<std::string> showCopies;  // every show copy of the run, removed at close
};

}  // namespace vistrello
