#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace vistrello {

// Which file a name stood for when we wrote it: another job may write its own under it later.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The program-wide texts that jobs leave behind for later jobs and for shutdown.
struct ProgramState {
    std::string ShowFileName;      // the file handed to the presentation program last
    std::string ShowCopyFileName;  // the temporary show copy made by the last .ppt job
    // Every show copy of the run, as written, removed at close if it is still ours.
    std::map<std::string, FileIdentity> showCopies;
};

}  // namespace vistrello
