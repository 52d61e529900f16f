#include "DisplayLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vistrello {

void DisplayLock::lock() {
    if (fd_ >= 0) return;
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw Exception("Cannot open the lock file " + path_ + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw EDisplayBusy();
    }
    fd_ = fd;
}

void DisplayLock::unlock() {
    if (fd_ < 0) return;
    ::close(fd_);  // releases the lock
    fd_ = -1;
}

std::string displayLockPath() {
    std::string display;
    if (const char* x = std::getenv("DISPLAY"); x && *x)
        display = x;
    else if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland)
        display = wayland;
    for (char& c : display)
        if (c == '/') c = '_';
    // Without a runtime folder, the user's own cache folder: never a shared one.
    std::string folder;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        folder = runtime;
    else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache)
        folder = cache;
    else if (const char* home = std::getenv("HOME"); home && *home)
        folder = std::string(home) + "/.cache";
    ::mkdir(folder.c_str(), 0700);
    return folder + "/vistrello-display-" + display + ".lock";
}

}  // namespace vistrello
