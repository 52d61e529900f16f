#include "OfficeWatcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace vistrello::impress {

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
        ssize_t read;
        do read = ::read(3, &byte, 1);
        while (read < 0 && errno == EINTR);
        if (read == 0) {  // closed without a word: we died
            ::kill(-officeGroup, SIGKILL);
            for (const std::string& path : socketPaths) ::unlink(path.c_str());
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
