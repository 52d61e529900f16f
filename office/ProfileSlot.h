#pragma once

// The private office profile this process holds: one of a few slots under the user's cache
// folder, locked for as long as the process runs, with the record of the office started on it.

#include <sys/types.h>

#include <optional>
#include <string>

namespace vistrello::impress {

// The office an earlier start on this profile left: its pipe and its process group.
struct OfficeRecord {
    std::string pipe;
    pid_t group = -1;
};

class ProfileSlot {
public:
    // Takes the first slot no other running Vistrello holds; throws when all are taken. Given
    // a folder (a converter's own), takes that one, which nobody else may hold.
    explicit ProfileSlot(const std::string& given = {});
    ~ProfileSlot();
    ProfileSlot(const ProfileSlot&) = delete;
    ProfileSlot& operator=(const ProfileSlot&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& url() const { return url_; }  // as the office's -env option takes it

    std::optional<OfficeRecord> readRecord() const;
    void writeRecord(const OfficeRecord& record) const;
    void forgetRecord() const;

private:
    std::string folder_;
    std::string url_;
    int lock_ = -1;
};

// Makes `folder` (and its parents) and leaves it mode 0700: it holds the pipe's name.
void makePrivateFolder(const std::string& folder);

}  // namespace vistrello::impress
