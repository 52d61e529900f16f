/*
 * Lets one job at a time use a display, through an flock on a file named after it that is held as
 * long as the descriptor stays open.
 */
#include "DisplayLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "UserFolders.h"

namespace vistrello {

void DisplayLock::lock() {
    // Locking again must not open the file anew: a second descriptor would conflict with our own
    // lock.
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
    std::string display = displayName();
    // A slash would be read as a folder: "a/b:0" becomes "a_b:0".
    for (char& c : display)
        if (c == '/') c = '_';
    // Without a runtime folder, the user's own cache folder: never a shared one.
    const std::string folder = userRuntimeFolder();
    ::mkdir(folder.c_str(), 0700);
    return folder + "/vistrello-display-" + display + ".lock";
}

}  // namespace vistrello
