#include "ShowCopy.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "FileReplacement.h"

namespace vistrello {

namespace {

std::string upperAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The extension with its dot, as the file-name routines split it: from the last dot
// of the name, not of the folder.
std::string extensionOf(const std::string& path) {
    const auto dot = path.find_last_of('.');
    const auto slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot);
}

}  // namespace

// In a shared folder the copy's name may already be a link planted by someone else.
void writeShowCopy(const std::string& from, const std::string& to) {
    const auto fail = [] { throw std::system_error(errno, std::generic_category()); };
    // A FIFO swapped in for the deck must not block the read.
    const int source = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) fail();
    const struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{source};
    struct stat info {};
    if (::fstat(source, &info) != 0) fail();
    if (!S_ISREG(info.st_mode)) throw std::system_error(EINVAL, std::generic_category());
    FileReplacement copy(to, info.st_mode & 0666);
    char buffer[1 << 16];
    // Holes stay holes: a sparse file costs what it holds, not what it says it is.
    for (off_t at = 0; at < info.st_size;) {
        off_t data = ::lseek(source, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) break;  // a hole to the end
        off_t end = data < 0 ? info.st_size : ::lseek(source, data, SEEK_HOLE);
        if (data < 0) data = at;  // a file system that cannot tell: all of it is data
        if (end < 0) fail();
        end = std::min<off_t>(end, info.st_size);
        if (::lseek(source, data, SEEK_SET) < 0 || ::lseek(copy.fd(), data, SEEK_SET) < 0) fail();
        for (off_t left = end - data; left > 0;) {
            const ssize_t count = ::read(
                source, buffer, static_cast<std::size_t>(std::min<off_t>(left, sizeof buffer)));
            if (count < 0) fail();
            if (count == 0) break;  // cut short while read
            copy.write(buffer, static_cast<std::size_t>(count));
            left -= count;
        }
        at = end;
    }
    if (::ftruncate(copy.fd(), info.st_size) != 0) fail();
    copy.commit();
}

bool needsShowCopy(const std::string& chosenPath) {
    return upperAscii(extensionOf(chosenPath)) == ".PPT";
}

std::string showCopyFileNameFor(const std::string& chosenPath) {
    return chosenPath.substr(0, chosenPath.find_last_of('/') + 1) + "QEL_PPT.pps";
}

bool isShowCopy(const std::string& path) { return showCopyFileNameFor(path) == path; }

ShowCopyLock::ShowCopyLock(const std::string& copy, std::chrono::milliseconds limit,
                           const std::function<void(std::chrono::milliseconds)>& wait) {
    using namespace std::chrono_literals;
    const std::string folder = copy.substr(0, copy.find_last_of('/') + 1);
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), "its folder cannot be locked");
    for (auto waited = 0ms; ::flock(fd_, LOCK_EX | LOCK_NB) != 0; waited += 100ms) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "its folder cannot be locked");
        if (waited >= limit) {
            release();
            throw std::system_error(EBUSY, std::generic_category(),
                                    "another job in that folder has held it for " +
                                        std::to_string(limit.count() / 1000) + " seconds");
        }
        wait(100ms);
    }
}

ShowCopyLock::ShowCopyLock(ShowCopyLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ShowCopyLock& ShowCopyLock::operator=(ShowCopyLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void ShowCopyLock::release() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

ShowCopyLock makeShowCopy(const std::string& chosenPath, ProgramState& state,
                          const std::function<void(std::chrono::milliseconds)>& wait) {
    state.ShowCopyFileName = showCopyFileNameFor(chosenPath);
    ShowCopyLock lock;
    // Going on would show an older copy left by an earlier job, or none at all.
    try {
        lock = ShowCopyLock(state.ShowCopyFileName, kShowCopyLockLimit, wait);
        writeShowCopy(chosenPath, state.ShowCopyFileName);
        // Under the lock the name is still ours: what it stands for now is our copy.
        struct stat written {};
        if (::lstat(state.ShowCopyFileName.c_str(), &written) != 0)
            throw std::system_error(errno, std::generic_category());
        state.showCopies[state.ShowCopyFileName] = {written.st_dev, written.st_ino};
    } catch (const std::system_error& error) {
        throw EShowCopyError("Cannot write the show copy " + state.ShowCopyFileName + ": " +
                             error.code().message() + "\nImpossible de créer la copie " +
                             state.ShowCopyFileName);
    }
    state.ShowFileName = state.ShowCopyFileName;
    return lock;
}

std::string namingTheDeck(std::string text, const std::string& copy, const std::string& deck) {
    if (copy.empty() || copy == deck) return text;
    for (auto at = text.find(copy); at != std::string::npos; at = text.find(copy, at + deck.size()))
        text.replace(at, copy.size(), deck);
    return text;
}

void removeShowCopies(const ProgramState& state) {
    using namespace std::chrono_literals;
    for (const auto& [copy, identity] : state.showCopies) {
        // A job of another display or user may be writing its own copy there: it has the lock
        // while its office loads it, and its copy is not ours to remove.
        try {
            const ShowCopyLock lock(copy, kRemovalLockLimit, [](std::chrono::milliseconds time) {
                std::this_thread::sleep_for(time);
            });
            struct stat now {};
            if (::lstat(copy.c_str(), &now) == 0 &&
                FileIdentity{now.st_dev, now.st_ino} == identity)
                ::unlink(copy.c_str());
        } catch (const std::system_error&) {
            // Its folder stays taken or is gone: the copy there is not ours any more.
        }
    }
}

}  // namespace vistrello
