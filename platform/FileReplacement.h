#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vistrello {

// A new file written beside `file`, with no name until commit() renames it over `file` (where
// the file system cannot, under a hidden random name from the start), with `mode` less the umask
// (the user's default mode for new files unless told).
// `file` may be relative to an open folder, which a rename then cannot move away. Nothing is ever
// written through a link, fifo or device of that name, and until the commit the old file stays as
// it was. Failures throw std::system_error with the system's reason.
class FileReplacement {
public:
    explicit FileReplacement(const std::filesystem::path& file, mode_t mode = 0666);
    FileReplacement(int folder, const std::filesystem::path& file, mode_t mode = 0666);
    ~FileReplacement();  // removes the new file unless it was committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    void write(const void* data, std::size_t size);
    // The new file, for a writer of its own until the commit.
    int fd() const { return fd_; }
    void commit();

private:
    std::string named(int& fd) const;

    int folder_;
    std::filesystem::path file_;
    mode_t mode_ = 0666;
    std::string prefix_, temporary_;
    int fd_ = -1;
};

}  // namespace vistrello
