#include "Processors.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace vistrello {

namespace {

std::string readText(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

std::optional<long long> number(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The folder of the group `path` in the hierarchy mounted at `mount` that holds `file`. In a
// container the hierarchy is often mounted at the container's own group, while
// /proc/self/cgroup still names it from the host's root: the path's leading parts are then
// dropped, down to the mount itself.
std::string groupFolder(const std::string& mount, std::string path, const std::string& file) {
    for (;;) {
        const std::string folder = mount + path;
        if (std::ifstream(folder + "/" + file).good() || path.empty()) return folder;
        const auto next = path.find('/', 1);
        path = next == std::string::npos ? std::string() : path.substr(next);
    }
}

}  // namespace

// The group under cgroup v2 ("0::/user.slice/…"), or v1's cpu one.
std::optional<int> quotaOfGroups(const std::string& groups, const std::string& root) {
    std::size_t start = 0;
    while (start < groups.size()) {
        const std::size_t end = std::min(groups.find('\n', start), groups.size());
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (controllers.empty()) {
            if (auto quota =
                    processorsOfCpuMax(readText(groupFolder(root, path, "cpu.max") + "/cpu.max")))
                return quota;
        } else if (controllers.find("cpu") != std::string::npos &&
                   controllers.find("cpuset") == std::string::npos) {
            const std::string folder =
                groupFolder(root + "/" + controllers, path, "cpu.cfs_quota_us");
            auto trimmed = [](std::string text) {
                while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
                    text.pop_back();
                return text;
            };
            const auto quota = number(trimmed(readText(folder + "/cpu.cfs_quota_us")));
            const auto period = number(trimmed(readText(folder + "/cpu.cfs_period_us")));
            if (quota && period)
                if (auto processors = processorsOfCfsQuota(*quota, *period)) return processors;
        }
    }
    return std::nullopt;
}

std::optional<int> processorsOfCpuMax(std::string_view cpuMax) {
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' '))
        cpuMax.remove_suffix(1);
    const auto space = cpuMax.find(' ');
    if (space == std::string_view::npos || cpuMax.substr(0, space) == "max") return std::nullopt;
    const auto quota = number(cpuMax.substr(0, space)), period = number(cpuMax.substr(space + 1));
    if (!quota || !period) return std::nullopt;
    return processorsOfCfsQuota(*quota, *period);
}

std::optional<int> processorsOfCfsQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return static_cast<int>(std::max(1LL, (quota + period - 1) / period));
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    int processors = ::sched_getaffinity(0, sizeof set, &set) == 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    if (const auto quota = quotaOfGroups(readText("/proc/self/cgroup"), "/sys/fs/cgroup"))
        processors = std::min(processors, *quota);
    return std::max(1, processors);
}

}  // namespace vistrello
