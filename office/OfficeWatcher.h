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
    // This process ends the office itself from now on.
    void stop();

private:
    pid_t watcher_ = -1;
    int pipe_ = -1;
};

}  // namespace vistrello::impress
