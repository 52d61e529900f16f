#include "ProfileSlot.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <osl/file.hxx>

#include "DispatchObject.h"
#include "ProfileSettings.h"
#include "UnoCall.h"
#include "UserFolders.h"

namespace vistrello::impress {

namespace {

// How many Vistrellos of one user can each have an office of their own.
constexpr int kProfileSlots = 16;

// Two Vistrellos sharing a profile would close each other's shows, on one display or two.
// The lock goes with this process, and no office process inherits it. Returns -1 when
// another Vistrello holds the profile.
int lockProfile(const std::string& profile) {
    const std::string path = profile + "/vistrello-owner.lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EAutomationError("Cannot open the lock file " + path + ": " + std::strerror(errno),
                               FailureKind::OfficeUnavailable);
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

void makePrivateFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (::chmod(folder.c_str(), 0700) != 0)
        throw EAutomationError(
            "Cannot make the office's private folder " + folder + ": " + std::strerror(errno),
            FailureKind::OfficeUnavailable);
}

ProfileSlot::ProfileSlot(const std::string& given) {
    const std::string parent = userCacheFolder() + "/vistrello";
    if (!given.empty()) {
        folder_ = given;
        makePrivateFolder(folder_);
        lock_ = lockProfile(folder_);
        if (lock_ < 0)
            throw EAutomationError("The office's profile " + folder_ + " is another Vistrello's",
                                   FailureKind::OfficeUnavailable);
    } else {
        makePrivateFolder(parent);
    }
    for (int slot = 1; slot <= kProfileSlots && lock_ < 0; ++slot) {
        // Appended piece by piece: "-" + a number in one expression trips GCC 12's -Wrestrict.
        folder_ = parent + "/office-profile";
        if (slot > 1) {
            folder_ += '-';
            folder_ += std::to_string(slot);
        }
        makePrivateFolder(folder_);
        lock_ = lockProfile(folder_);
    }
    if (lock_ < 0)
        throw EAutomationError(
            "Too many Vistrellos of yours are running: close one, then try again");
    try {
        ensureProfileSettings(folder_);
    } catch (...) {
        ::close(lock_);
        throw;
    }
    OUString url;
    osl::FileBase::getFileURLFromSystemPath(toOUString(folder_), url);
    url_ = toStdString(url);
}

ProfileSlot::~ProfileSlot() { ::close(lock_); }

std::optional<OfficeRecord> ProfileSlot::readRecord() const {
    std::ifstream file(folder_ + "/vistrello-office");
    OfficeRecord record;
    long group = -1;
    if (!(file >> record.pipe >> group) || record.pipe.rfind("vistrello-", 0) != 0) return {};
    record.group = static_cast<pid_t>(group);
    return record;
}

void ProfileSlot::writeRecord(const OfficeRecord& record) const {
    const std::string path = folder_ + "/vistrello-office";
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;  // a later job then starts an office of its own
    const std::string text = record.pipe + "\n" + std::to_string(record.group) + "\n";
    [[maybe_unused]] const auto written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

void ProfileSlot::forgetRecord() const {
    std::error_code error;
    std::filesystem::remove(folder_ + "/vistrello-office", error);
}

}  // namespace vistrello::impress
