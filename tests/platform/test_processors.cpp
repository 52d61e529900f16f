// How many processors a quota leaves: what a container or a unit's CPUQuota= writes.
#include <gtest/gtest.h>

#include "Processors.h"

namespace vistrello {
namespace {

TEST(ProcessorsTest, AQuotaCountsTheProcessorsItStandsForRoundedUp) {
    const std::pair<const char*, std::optional<int>> cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2}, {"150000 100000", 2},
        {"50000 100000", 1},            {"", std::nullopt},      {"abc 100000", std::nullopt},
        {"100000", std::nullopt},       {"400000 0", std::nullopt},
    };
    for (const auto& [text, processors] : cases) EXPECT_EQ(processorsOfCpuMax(text), processors) << text;
    EXPECT_EQ(processorsOfCfsQuota(-1, 100000), std::nullopt);
    EXPECT_EQ(processorsOfCfsQuota(350000, 100000), 4);
    EXPECT_GE(usableProcessors(), 1);
}

}  // namespace
}  // namespace vistrello
