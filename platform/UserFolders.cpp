/*
 * Answers where this user's files go and which display and user name apply, mostly from
 * environment variables, where an empty one counts as unset. The runtime folder falls back to the
 * cache folder, and that one to a private temporary folder. Only this last folder is created and
 * checked here; the others are returned as named.
 */
#include "UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Exceptions.h"

namespace vistrello {

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : "";
}

// /tmp is everyone's: the folder must be a real folder of ours that only we can enter.
std::string privateTemporaryFolder() {
    const std::string temporary = variable("TMPDIR");
    const std::string folder =
        (temporary.empty() ? "/tmp" : temporary) + "/vistrello-" + std::to_string(::getuid());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        throw Exception("Cannot make the private folder " + folder + ": " + std::strerror(errno));
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link put there under the expected name is
    // refused even when it leads to a folder of ours. The owner is checked before the mode is
    // changed.
    if (::lstat(folder.c_str(), &info) != 0)
        throw Exception("Cannot use the private folder " + folder + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        throw Exception("Cannot use the private folder " + folder +
                        ": it is not a folder of this user's own");
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        throw Exception("Cannot make the folder " + folder + " private: " + std::strerror(errno));
    return folder;
}

}  // namespace

std::string displayName() {
    const std::string x = variable("DISPLAY");
    return x.empty() ? variable("WAYLAND_DISPLAY") : x;
}

std::string userRuntimeFolder() {
    const std::string runtime = variable("XDG_RUNTIME_DIR");
    return runtime.empty() ? userCacheFolder() : runtime;
}

std::string userCacheFolder() {
    if (const std::string cache = variable("XDG_CACHE_HOME"); !cache.empty()) return cache;
    if (const std::string home = variable("HOME"); !home.empty()) return home + "/.cache";
    return privateTemporaryFolder();
}

std::string systemUserName() {
    // Asked once: the answer may come over the network (LDAP, sssd), and it does not change.
    static const std::string name = [] {
        struct passwd entry {};
        struct passwd* found = nullptr;
        char buffer[4096];
        ::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &found);
        // The name points into the local buffer, so it is copied before the buffer goes; found
        // stays null when there is no entry.
        return found ? std::string(found->pw_name) : std::string();
    }();
    return name;
}

}  // namespace vistrello
