#pragma once

// The display, and the folders of this user's own where the program keeps its lock files and its
// office.

#include <string>

namespace vistrello {

// The display this program shows on: $DISPLAY, else $WAYLAND_DISPLAY.
std::string displayName();

// $XDG_RUNTIME_DIR, else the cache folder.
std::string userRuntimeFolder();
// $XDG_CACHE_HOME, else ~/.cache; with neither set, a private folder of the user's own in
// /tmp. Never a folder another user can write to. Throws when none can be had.
std::string userCacheFolder();

// This process's user's name as the system's name services give it; empty when they know no
// such user (as one systemd makes for a service alone, without its name service).
std::string systemUserName();

}  // namespace vistrello
