#pragma once

// The bearer tokens a client may give, from a file read again whenever it changes (a
// Kubernetes Secret rolled, a file replaced): one token a line, so that an old and a new one
// both work while clients move to the new.

#include <sys/types.h>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vistrello::server {

// The tokens in `file`. Throws Exception when it cannot be read, is no file, may be read by
// every user, or holds none: 1 to 16 lines of 1 to 1024 characters, no spaces. `what` names
// the file in what it says.
std::vector<std::string> readTokens(const std::string& file,
                                    const std::string& what = "token file");

class TokenFile {
public:
    // Reads it now; throws as readTokens does.
    explicit TokenFile(std::string path);

    // Whether `given` is one of its tokens as the file stands now. A file changed into one that
    // cannot be read keeps the tokens it had, and says so once on standard error.
    bool accepts(std::string_view given);

private:
    const std::string path_;
    std::mutex mutex_;
    std::vector<std::string> tokens_;
    // What it was read as: a change of any is a new file.
    struct Stamp {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        long long modified = 0;
        friend bool operator==(const Stamp&, const Stamp&) = default;
    } read_;
    bool told_ = false;

    static Stamp stampOf(const std::string& path);
};

}  // namespace vistrello::server
