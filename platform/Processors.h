#pragma once

// How many processors and how much memory this process may use: those of the machine,
// within the limits of its control group (a container's, a systemd unit's CPUQuota= and
// MemoryMax=).

#include <optional>
#include <string>
#include <string_view>

namespace vistrello {

int usableProcessors();

// The processors a quota stands for, rounded up, from cgroup v2's cpu.max ("max 100000",
// "150000 100000"); none for no quota or a text that is none.
std::optional<int> processorsOfCpuMax(std::string_view cpuMax);

// The quota of the groups that a /proc/PID/cgroup text names, read under `root` (where the
// hierarchies are mounted: /sys/fs/cgroup); none when none is set.
std::optional<int> quotaOfGroups(const std::string& groups, const std::string& root);

// The same from cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us (-1: no quota).
std::optional<int> processorsOfCfsQuota(long long quota, long long period);

// The bytes of memory this process may have: the machine's, within the memory limit of its
// control group and each group above it (cgroup v2's memory.max, v1's
// memory.limit_in_bytes).
long long usableMemory();

// The smallest such limit of the groups that a /proc/PID/cgroup text names, read under
// `root`; none when none is set.
std::optional<long long> memoryOfGroups(const std::string& groups, const std::string& root);

}  // namespace vistrello
