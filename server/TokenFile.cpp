/*
 * Reads bearer tokens from a file and checks a client's token against them. accepts() compares the
 * file's stamp with the one last read and reads the file again only when they differ, so an
 * unchanged file costs one stat a call. The mutex is held for the whole check, since a call may
 * replace the tokens another would be comparing.
 */
#include "TokenFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "Exceptions.h"
#include "HttpAnswers.h"
#include "ServerLog.h"

namespace vistrello::server {

std::vector<std::string> readTokens(const std::string& file, const std::string& what) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw Exception("cannot read the " + what + " " + file + ": " + std::strerror(errno));
    struct stat status {};
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // A failed fstat leaves status zeroed, which is no regular file, so it is refused below just
    // as a directory is.
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < 32768)
            text.append(buffer, static_cast<std::size_t>(got));
    ::close(fd);
    if (!S_ISREG(status.st_mode)) throw Exception("the " + what + " " + file + " is no file");
    // A secret others may read is none.
    if (status.st_mode & S_IROTH)
        throw Exception("the " + what + " " + file +
                        " may be read by every user: let only its owner and group read it "
                        "(chmod o-r)");
    std::vector<std::string> tokens;
    // Sixteen lines of 1024 characters with CRLF ends make 16416 bytes, so this bound leaves room
    // for the longest list allowed.
    bool fit = text.size() < 32768;
    std::istringstream lines(text);
    for (std::string line; fit && std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // The length 4 is given because the set begins with a NUL, which would otherwise end it at
        // once.
        fit = line.size() <= 1024 &&
              line.find_first_of(std::string("\0 \t\r", 4)) == std::string::npos;
        tokens.push_back(line);
    }
    if (!fit || tokens.empty() || tokens.size() > 16)
        throw Exception("the " + what + " " + file +
                        " holds no tokens: 1 to 16 lines of 1 to 1024 characters, no spaces");
    return tokens;
}

// A path that cannot be examined gives the all-zero stamp; it differs from a real file's, so
// accepts() then tries to read the file.
TokenFile::Stamp TokenFile::stampOf(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return {};
    return {status.st_dev, status.st_ino, status.st_size,
            static_cast<long long>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

TokenFile::TokenFile(std::string path)
    : path_(std::move(path)), tokens_(readTokens(path_)), read_(stampOf(path_)) {}

bool TokenFile::accepts(std::string_view given) {
    const std::lock_guard lock(mutex_);
    if (const Stamp now = stampOf(path_); !(now == read_)) {
        try {
            tokens_ = readTokens(path_);
            // Set only after a good read: a failed one leaves the old stamp, so the next call
            // tries again.
            read_ = now;
            told_ = false;
        } catch (const Exception& error) {
            // Being rewritten, or broken: the tokens it had stay until it is whole again.
            if (!told_) say(LogLevel::Warning, error.reason() + "; the tokens read before stay");
            told_ = true;
        }
    }
    // sameSecret() stands left of ||, so a match found earlier does not skip it.
    bool found = false;
    // Every token is compared, each in a time that does not tell where it differs.
    for (const std::string& token : tokens_) found = sameSecret(given, token) || found;
    return found;
}

}  // namespace vistrello::server
