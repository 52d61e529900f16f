#pragma once

// The sandbox an office runs decks from strangers in: bubblewrap's namespaces, a network of
// loopback alone, the system read-only, and of the user's files only what it is given.

#include <string>
#include <vector>

namespace vistrello::impress {

struct OfficeSandbox {
    // The office's own folder, read-write: its profile, its deck, its HOME and its /tmp.
    std::string folder;
    // Besides the system's installation and configuration, read-only where they are: the
    // X server's socket and cookie, the user's own fonts. Missing ones are skipped.
    std::vector<std::string> readOnly;

    std::string tmp() const { return folder + "/tmp"; }
    std::string home() const { return folder + "/home"; }
};

// bwrap's command line that runs `command` in `sandbox`. It dies with the thread that starts
// it; its processes stay in the starter's process group and die with the sandbox's first.
std::vector<std::string> sandboxed(const OfficeSandbox& sandbox,
                                   const std::vector<std::string>& command);

// Makes the folders the sandbox binds; throws EChildStart when it cannot.
void prepareSandbox(const OfficeSandbox& sandbox);

// Nothing when bwrap can make such a sandbox here; else why not, and what the machine lacks.
std::string sandboxRefusal();

// The user's own font folders and font configuration, for `readOnly`.
std::vector<std::string> userFontFolders();

}  // namespace vistrello::impress
