/*
 * Finds out whether a deck can be read by asking the system, first for its type and then by
 * opening it, and turns the first obstacle into a cause with its text.
 */
#include "DeckFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vistrello {

std::string DeckFileProblem::reason() const {
    switch (cause) {
        case Cause::Missing: return "the file does not exist";
        case Cause::NotRegular: return "it is not a regular file";
        case Cause::Unreadable: break;
    }
    return std::strerror(error);
}

std::optional<DeckFileProblem> checkDeckFile(const std::string& path) {
    using Cause = DeckFileProblem::Cause;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return errno == ENOENT ? DeckFileProblem{Cause::Missing}
                               : DeckFileProblem{Cause::Unreadable, errno};
    if (!S_ISREG(info.st_mode)) return DeckFileProblem{Cause::NotRegular};
    // Opened only to learn whether it can be. O_NONBLOCK keeps this from hanging if a FIFO took
    // the name after the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return DeckFileProblem{Cause::Unreadable, errno};
    ::close(fd);
    return std::nullopt;
}

}  // namespace vistrello
