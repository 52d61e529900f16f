#include "HeldFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <utility>

namespace vistrello {

namespace {

namespace fs = std::filesystem;

// Shared: the program and the converter it made the folder for both hold it.
int hold(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_SH);
    return fd;
}

// A process that is ending may still write into it for a moment: what it made meanwhile
// goes too, within a bound.
void removeWhole(const std::string& path) {
    using namespace std::chrono_literals;
    for (int tries = 0; tries < 40; ++tries) {
        std::error_code error;
        fs::remove_all(path, error);
        if (!fs::exists(fs::symlink_status(path, error))) return;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

HeldFolder HeldFolder::make(const std::string& parent, const std::string& prefix) {
    std::string pattern = parent + "/" + prefix + "-" + std::to_string(::getpid()) + "-XXXXXX";
    HeldFolder folder;
    if (!::mkdtemp(pattern.data())) return folder;
    folder.path_ = pattern;
    folder.fd_ = hold(pattern);
    return folder;
}

HeldFolder::HeldFolder(std::string path) : path_(std::move(path)), fd_(hold(path_)) {}

HeldFolder::~HeldFolder() { remove(); }

HeldFolder::HeldFolder(HeldFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})), fd_(std::exchange(other.fd_, -1)) {}

HeldFolder& HeldFolder::operator=(HeldFolder&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void HeldFolder::remove() {
    if (!path_.empty()) removeWhole(path_);
    path_.clear();
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void removeAbandoned(const std::string& parent, const std::string& prefix) {
    std::error_code error;
    const std::string start = prefix + "-";
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(start)) continue;
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + start.size(), &end, 10);
        // Its maker still runs (or its number is another user's process now): not ours to say.
        if (pid <= 0 || *end != '-' || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH)
            continue;
        const int folder =
            ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0) continue;
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) removeWhole(entry.path());
        ::close(folder);
    }
}

}  // namespace vistrello
