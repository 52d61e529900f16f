/*
 * Works out how many processors and how many bytes of memory the process may use by taking the
 * machine's figure and lowering it to the limit of its control group. Both figures start from the
 * text of /proc/self/cgroup: a parser turns each line into controllers and a path, the matching
 * folder is found under the mount, and the limit files are read there. An empty controller list
 * marks cgroup v2, a named one v1. A file that is absent or holds no plain number counts as no
 * limit, so the machine's figure then stands.
 */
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

// Accepts a text only when the whole of it is one number: "max", the empty text of a file that
// could not be read, and a value too large for long long all give none. A trailing newline would
// spoil the match too, so callers trim first.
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
    // With mount /sys/fs/cgroup and path /docker/ab this tries /sys/fs/cgroup/docker/ab, then
    // /sys/fs/cgroup/ab, then the mount, which is returned even without the file so that the loop
    // ends.
    for (;;) {
        const std::string folder = mount + path;
        if (std::ifstream(folder + "/" + file).good() || path.empty()) return folder;
        const auto next = path.find('/', 1);
        path = next == std::string::npos ? std::string() : path.substr(next);
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Each line of a /proc/PID/cgroup text: its controllers and its group's path.
template <typename Each>
void forEachGroup(const std::string& groups, Each each) {
    std::size_t start = 0;
    while (start < groups.size()) {
        const std::size_t end = std::min(groups.find('\n', start), groups.size());
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        // "4:cpu,cpuacct:/a" gives "cpu,cpuacct" and "/a"; "0::/a" gives an empty list and "/a". A
        // line with fewer than two colons is skipped.
        const auto first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        if (each(line.substr(first + 1, second - first - 1), line.substr(second + 1))) return;
    }
}

}  // namespace

std::optional<long long> memoryOfGroups(const std::string& groups, const std::string& root) {
    std::optional<long long> least;
    forEachGroup(groups, [&](const std::string& controllers, const std::string& path) {
        const bool two = controllers.empty();
        if (!two && controllers.find("memory") == std::string::npos) return false;
        const std::string file = two ? "memory.max" : "memory.limit_in_bytes";
        const std::string mount = two ? root : root + "/" + controllers;
        // The group's own limit and that of every group above it, up to the mount.
        for (std::string folder = groupFolder(mount, path, file);;) {
            if (const auto limit = number(trimmed(readText(folder + "/" + file))))
                least = std::min(least.value_or(*limit), *limit);
            // From /sys/fs/cgroup/a/b the walk reads b, a and the mount, and must stop there
            // before it climbs out of the hierarchy.
            if (folder.size() <= mount.size()) break;
            folder = folder.substr(0, folder.rfind('/'));
        }
        // False keeps the walk going, so that the smallest limit of all the lines is found.
        return false;
    });
    return least;
}

long long usableMemory() {
    const long long machine = static_cast<long long>(::sysconf(_SC_PHYS_PAGES)) *
                              static_cast<long long>(::sysconf(_SC_PAGE_SIZE));
    const auto limit = memoryOfGroups(readText("/proc/self/cgroup"), "/sys/fs/cgroup");
    return limit ? std::min(machine, *limit) : machine;
}

// The group under cgroup v2 ("0::/user.slice/…"), or v1's cpu one.
std::optional<int> quotaOfGroups(const std::string& groups, const std::string& root) {
    std::optional<int> found;
    forEachGroup(groups, [&](const std::string& controllers, const std::string& path) {
        if (controllers.empty()) {
            found = processorsOfCpuMax(readText(groupFolder(root, path, "cpu.max") + "/cpu.max"));
        } else if (controllers.find("cpu") != std::string::npos &&
                   controllers.find("cpuset") == std::string::npos) {
            // "cpuset" contains "cpu" too, hence its exclusion in the condition.
            const std::string folder =
                groupFolder(root + "/" + controllers, path, "cpu.cfs_quota_us");
            const auto quota = number(trimmed(readText(folder + "/cpu.cfs_quota_us")));
            const auto period = number(trimmed(readText(folder + "/cpu.cfs_period_us")));
            if (quota && period) found = processorsOfCfsQuota(*quota, *period);
        }
        return found.has_value();
    });
    return found;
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
    // Rounds up: a quota of 150000 in a period of 100000 gives 249999 / 100000 = 2, and 50000
    // gives 149999 / 100000 = 1.
    return static_cast<int>(std::max(1LL, (quota + period - 1) / period));
}

int usableProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can hold fewer processors than are online; the online count is used only
    // when the mask cannot be read.
    int processors = ::sched_getaffinity(0, sizeof set, &set) == 0
                         ? CPU_COUNT(&set)
                         : static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    if (const auto quota = quotaOfGroups(readText("/proc/self/cgroup"), "/sys/fs/cgroup"))
        processors = std::min(processors, *quota);
    return std::max(1, processors);
}

}  // namespace vistrello
