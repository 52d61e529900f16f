/*
 * Makes, checks, locks and tidies up the folders that pictures go into. makeFoldersOnTheWay walks
 * a path from the root and hands its end to PictureFolder, whose constructor checks the name,
 * opens it and then checks what was opened. From there the descriptor stands for the folder, and
 * carries the lock that takeForThisRun sets until it is closed. Both removals act only under that
 * lock, and only while the path still names the folder they hold open.
 */
#include "PictureFolder.h"

#include <dirent.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace vistrello {

namespace {

// The group counts as others: mode 0775 says yes, 0755 no.
bool othersMayWrite(const struct stat& info) { return (info.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

bool trusted(uid_t owner) { return owner == ::getuid() || owner == 0; }

}  // namespace

void makeFoldersOnTheWay(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    // Dots are resolved in the text, before any link is followed: "/a/./b/../c" becomes "/a/c", so
    // "/" and "/a" are checked here and "/a/c" at the end.
    const fs::path whole = fs::absolute(path, error).lexically_normal();
    if (error) throw EDirectoryError(path, error.message());
    fs::path way;
    for (auto part = whole.begin(); part != whole.end(); ++part) {
        way /= *part;
        if (part->empty() || std::next(part) == whole.end()) continue;
        struct stat name {
        }, folder{};
        if (::lstat(way.c_str(), &name) != 0) {
            if (errno != ENOENT) throw EDirectoryError(way, std::strerror(errno));
            // EEXIST means that someone else made the name since the lstat above; the lstat below
            // then judges whatever stands there now.
            if (::mkdir(way.c_str(), 0777) != 0 && errno != EEXIST)
                throw EDirectoryError(way, std::strerror(errno));
            if (::lstat(way.c_str(), &name) != 0) throw EDirectoryError(way, std::strerror(errno));
        }
        if (S_ISLNK(name.st_mode) && !trusted(name.st_uid))
            throw EFolderNotSafe(way, "it is a link that another user made");
        // lstat told of the link itself, stat tells of the folder it leads to. Each has an owner
        // of its own, so both are checked.
        if (::stat(way.c_str(), &folder) != 0) throw EDirectoryError(way, std::strerror(errno));
        if (!S_ISDIR(folder.st_mode))
            throw EDirectoryError(way, "a file of that name is in the way");
        if (!trusted(folder.st_uid) && othersMayWrite(folder))
            throw EFolderNotSafe(way, "another user owns it, and others can write to it");
    }
    // The folder itself, as a deck's folder would be.
    const PictureFolder last(whole);
}

PictureFolder::PictureFolder(const std::string& path) {
    struct stat name {};
    if (::lstat(path.c_str(), &name) != 0) {
        if (errno != ENOENT) throw EDirectoryError(path, std::strerror(errno));
        if (::mkdir(path.c_str(), 0777) == 0)
            made_ = true;
        else if (errno != EEXIST)
            throw EDirectoryError(path, std::strerror(errno));
        if (::lstat(path.c_str(), &name) != 0) throw EDirectoryError(path, std::strerror(errno));
    }
    const bool link = S_ISLNK(name.st_mode);
    if (link && !trusted(name.st_uid))
        throw EFolderNotSafe(path, "it is a link that another user made");
    // Links are followed here, since one of the user's own may pass. The checks below use fstat on
    // this descriptor, so swapping the name afterwards changes nothing.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0)
        throw EDirectoryError(
            path, errno == ENOTDIR ? "a file of that name is in the way" : std::strerror(errno));
    struct stat folder {};
    if (::fstat(fd_, &folder) != 0) {
        // Kept because close may overwrite errno.
        const int error = errno;
        ::close(fd_);
        throw EDirectoryError(path, std::strerror(error));
    }
    const char* refusal = nullptr;
    // Stricter than for a plain folder: even root's folder is refused when reached through a link.
    if (link && folder.st_uid != ::getuid())
        refusal = "it is a link to a folder of another user";
    else if (!trusted(folder.st_uid) && othersMayWrite(folder))
        refusal = "another user owns it, and others can write to it";
    if (refusal) {
        ::close(fd_);
        // A constructor that throws gets no destructor call, hence the close just before.
        throw EFolderNotSafe(path, refusal);
    }
}

PictureFolder::~PictureFolder() { ::close(fd_); }

bool PictureFolder::holdsFile(const std::string& name) const {
    // Links are followed: one to a folder, or one leading nowhere, gives false.
    struct stat info {};
    return ::fstatat(fd_, name.c_str(), &info, 0) == 0 && !S_ISDIR(info.st_mode);
}

bool PictureFolder::takeForThisRun() {
    int result;
    // With LOCK_NB a folder held elsewhere fails at once instead of waiting; only an interrupted
    // call is tried again.
    do result = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);
    if (result != 0) return false;
    // The run that held it may have removed it, empty, before letting go.
    struct stat folder {};
    if (::fstat(fd_, &folder) != 0 || folder.st_nlink == 0) {
        ::flock(fd_, LOCK_UN);
        return false;
    }
    taken_ = true;
    return true;
}

void PictureFolder::removeIfMadeAndEmpty(const std::string& path) {
    struct stat named {
    }, folder{};
    // Without the lock, another run could be about to write here. Device and inode together tell
    // whether the path still names the open folder; lstat keeps a link put in its place from
    // matching.
    if (made_ && taken_ && ::lstat(path.c_str(), &named) == 0 && ::fstat(fd_, &folder) == 0 &&
        named.st_dev == folder.st_dev && named.st_ino == folder.st_ino)
        ::rmdir(path.c_str());
}

void removeIfLeftEmpty(const std::string& path) {
    // O_NOFOLLOW makes the open fail on a link, so nothing is removed through one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // A run that writes there holds it: its pictures are on their way.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        struct stat named {
        }, held{};
        // closedir closes the descriptor it was given. Reading through a copy keeps fd open, and
        // the lock with it, until after the rmdir.
        const int copy = ::dup(fd);
        DIR* entries = copy >= 0 ? ::fdopendir(copy) : nullptr;
        bool empty = entries != nullptr;
        while (entries && empty)
            if (const dirent* entry = ::readdir(entries); !entry)
                break;
            else
                empty =
                    std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0;
        if (entries) ::closedir(entries);
        if (empty && ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &held) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::rmdir(path.c_str());
    }
    ::close(fd);
}

}  // namespace vistrello
