#pragma once

// Starting the office's process: its arguments, its environment and its umask.

#include <sys/types.h>

#include <string>

#include "ChildProcess.h"
#include "OfficeSandbox.h"

namespace vistrello::impress {

// Starts soffice on the profile, accepting on the pipe, in a process group of its own named
// after the returned process, in `sandbox` when there is one; throws when it cannot be
// started.
// Its temporary files go to `tmpFolder` when one is given.
ChildProcess spawnOffice(const std::string& profileUrl, const std::string& connectString,
                         const OfficeSandbox* sandbox = nullptr, const std::string& tmpFolder = {});

// True when `pid` runs as this user with that profile.
bool isOurOffice(pid_t pid, const std::string& profileUrl);

// The umask the office gets: the user's own, never letting others write what it makes.
// Its pipes are then its user's alone, while the machine-wide folders it makes on its first
// start (an extension cache under /var/spool, say) stay readable by every other user's office.
mode_t officeUmask(mode_t userUmask);

}  // namespace vistrello::impress
