#include "OfficeWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace vistrello::impress {

namespace {

// What the watcher is told, in a fork of a process of threads: fixed records, read and acted
// on with system calls alone.
constexpr std::size_t kMostFiles = 16, kLongestPath = 4096;
struct FileRecord {
    dev_t device;
    ino_t inode;
    char path[kLongestPath];
};
FileRecord files[kMostFiles];

bool readWhole(int fd, void* into, std::size_t size) {
    auto* bytes = static_cast<char*>(into);
    for (std::size_t done = 0; done < size;) {
        const ssize_t got = ::read(fd, bytes + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// Under the lock of its folder, as every job takes it, for at most 5 s.
void removeIfStillOurs(const FileRecord& file) {
    char folder[kLongestPath];
    std::size_t slash = 0;
    for (std::size_t i = 0; file.path[i]; ++i)
        if (file.path[i] == '/') slash = i;
    for (std::size_t i = 0; i < slash; ++i) folder[i] = file.path[i];
    folder[slash] = '\0';
    const int lock = ::open(slash ? folder : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0) return;
    bool locked = false;
    for (int tries = 0; tries < 50 && !(locked = ::flock(lock, LOCK_EX | LOCK_NB) == 0); ++tries) {
        const timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
    }
    struct stat now {};
    if (locked && ::lstat(file.path, &now) == 0 && now.st_dev == file.device &&
        now.st_ino == file.inode)
        ::unlink(file.path);
    ::close(lock);
}

}  // namespace

void OfficeWatcher::removeWhenGone(const std::string& path) {
    struct stat info {};
    if (pipe_ < 0 || path.size() >= kLongestPath || ::lstat(path.c_str(), &info) != 0) return;
    FileRecord record{info.st_dev, info.st_ino, {}};
    path.copy(record.path, path.size());
    [[maybe_unused]] const auto written =
        ::write(pipe_, "f", 1) + ::write(pipe_, &record, sizeof record);
}

void OfficeWatcher::start(pid_t officeGroup, const std::vector<std::string>& socketPaths,
                          const std::string& tmpFolder) {
    stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A session of its own: Ctrl-C in our terminal, the terminal's close or a kill of our
        // process group must not take the watcher along, or the office stays with its show.
        ::setsid();
        ::dup2(fds[0], 3);
        ::close_range(4, ~0U, 0);
        char byte = 0;
        std::size_t told = 0;
        bool died = false;
        for (;;) {
            if (!readWhole(3, &byte, 1)) {  // closed without a word: we died
                died = true;
                break;
            }
            if (byte != 'f' || !readWhole(3, &files[told % kMostFiles], sizeof(FileRecord))) break;
            ++told;
        }
        if (died) {
            ::kill(-officeGroup, SIGKILL);
            for (const std::string& path : socketPaths) ::unlink(path.c_str());
            for (std::size_t i = 0; i < told && i < kMostFiles; ++i) removeIfStillOurs(files[i]);
            // Only exec is safe in a fork of a process of threads: rm removes the rest.
            if (!tmpFolder.empty())
                ::execl("/bin/rm", "rm", "-rf", "--", tmpFolder.c_str(),
                        static_cast<char*>(nullptr));
        }
        ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        return;
    }
    watcher_ = pid;
    pipe_ = fds[1];
}

void OfficeWatcher::stop() {
    if (watcher_ <= 0) return;
    [[maybe_unused]] const auto written = ::write(pipe_, "q", 1);
    ::close(pipe_);
    ::waitpid(watcher_, nullptr, 0);
    watcher_ = -1;
    pipe_ = -1;
}

}  // namespace vistrello::impress
