// How many processors a quota leaves: what a container or a unit's CPUQuota= writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Processors.h"

namespace vistrello {
namespace {

TEST(ProcessorsTest, AQuotaCountsTheProcessorsItStandsForRoundedUp) {
    // The text is a quota and its period: 150000 / 100000 is 1.5 and counts as 2, and 50000 /
    // 100000 is a half and counts as 1. "max", a missing period, text that is no number and a
    // period of zero all mean that no quota is known, which is not the same as zero processors.
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000", 1},
        {"", std::nullopt},
        {"abc 100000", std::nullopt},
        {"100000", std::nullopt},
        {"400000 0", std::nullopt},
    };
    for (const auto& [text, processors] : cases)
        EXPECT_EQ(processorsOfCpuMax(text), processors) << text;
    // The older interface writes -1 for no quota.
    EXPECT_EQ(processorsOfCfsQuota(-1, 100000), std::nullopt);
    EXPECT_EQ(processorsOfCfsQuota(350000, 100000), 4);
    EXPECT_GE(usableProcessors(), 1);
}

void write(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before
    // anything reads it.
    std::ofstream(file) << text;
}

TEST(ProcessorsTest, TheQuotaIsFoundWhereverItsHierarchyIsMounted) {
    // The process id keeps test runs that share the temporary folder apart.
    const auto root = std::filesystem::temp_directory_path() /
                      ("vistrello-cgroups-" + std::to_string(::getpid()));
    // Each line is an id, the controllers and the group's path. The cpuset line comes first, so
    // matching "cpu" as a mere beginning would pick the wrong one.
    const std::string v1 = "4:cpuset:/pod/c1\n2:cpu,cpuacct:/pod/c1\n0::/pod/c1\n";
    const std::string v2 = "0::/user.slice/unit.service\n";
    // On the host, the whole hierarchy; in a container, mounted at its own group.
    write(root / "host/cpu,cpuacct/pod/c1/cpu.cfs_quota_us", "300000\n");
    write(root / "host/cpu,cpuacct/pod/c1/cpu.cfs_period_us", "100000\n");
    // No pod/c1 folder exists under this root, so the lookup must fall back to the files at the
    // mount itself: 150000 / 100000 rounds up to 2.
    write(root / "container/cpu,cpuacct/cpu.cfs_quota_us", "150000\n");
    write(root / "container/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    write(root / "unified/user.slice/unit.service/cpu.max", "200000 100000\n");
    write(root / "none/cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
    write(root / "none/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(quotaOfGroups(v1, (root / "host").string()), 3);
    EXPECT_EQ(quotaOfGroups(v1, (root / "container").string()), 2);
    EXPECT_EQ(quotaOfGroups(v2, (root / "unified").string()), 2);
    EXPECT_EQ(quotaOfGroups(v1, (root / "none").string()), std::nullopt);
    // The quota files are there, but with no group line nothing points to them.
    EXPECT_EQ(quotaOfGroups("", (root / "host").string()), std::nullopt);
    std::filesystem::remove_all(root);
}

TEST(ProcessorsTest, TheMemoryIsTheLeastLimitOfTheGroupAndThoseAboveIt) {
    const auto root =
        std::filesystem::temp_directory_path() / ("vistrello-memory-" + std::to_string(::getpid()));
    // Here the line with id 0 names the root, so the limit has to come from the memory line.
    const std::string v1 = "4:memory:/pod/c1\n0::/\n";
    const std::string v2 = "0::/user.slice/unit.service\n";
    // A pod's limit below its container's own, which says none.
    write(root / "v1/memory/pod/memory.limit_in_bytes", "2147483648\n");
    write(root / "v1/memory/pod/c1/memory.limit_in_bytes", "9223372036854771712\n");
    // The group above sets no limit and the unit's own is 1 GiB, the reverse of the pod's case;
    // together they show that both levels are read.
    write(root / "v2/user.slice/memory.max", "max\n");
    write(root / "v2/user.slice/unit.service/memory.max", "1073741824\n");
    write(root / "none/user.slice/unit.service/memory.max", "max\n");
    // 2147483648 is one more than a 32-bit int holds, so the result must be 64 bits wide.
    EXPECT_EQ(memoryOfGroups(v1, (root / "v1").string()), 2147483648LL);
    EXPECT_EQ(memoryOfGroups(v2, (root / "v2").string()), 1073741824LL);
    EXPECT_EQ(memoryOfGroups(v2, (root / "none").string()), std::nullopt);
    EXPECT_GT(usableMemory(), 0);
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace vistrello
