#pragma once

// A process of ours that ends the office when this one dies, however it dies.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vistrello::impress {

class OfficeWatcher {
public:
    OfficeWatcher() = default;
    ~OfficeWatcher() { stop(); }
    OfficeWatcher(const OfficeWatcher&) = delete;
    OfficeWatcher& operator=(const OfficeWatcher&) = delete;

    // Watches over the office's process group, its sockets and its temporary folder (none
    // when empty).
    void start(pid_t officeGroup, const std::vector<std::string>& socketPaths,
               const std::string& tmpFolder = {});
    // If this process dies, `path` goes too, once its folder is not locked by a job (flock),
    // and only while it is still the file it is now: a copy of ours that a job writes
    // beside a deck, not one that another job wrote there since.
    void removeWhenGone(const std::string& path);
    // This process ends the office itself from now on.
    void stop();

private:
    pid_t watcher_ = -1;
    int pipe_ = -1;
};

}  // namespace vistrello::impress
