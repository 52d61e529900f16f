// When the show counts as showing the slide or step it was sent to, from its events alone.
#include <gtest/gtest.h>

#include "StepRule.h"

namespace vistrello::impress {
namespace {

TEST(StepRuleTest, GroupsThatStartByThemselvesBelongToTheStepBefore) {
    using Clicks = std::vector<bool>;
    EXPECT_EQ(stepEnds({}), std::vector<int>{0});
    // One group with the slide, then two clicks, the second followed by a group of its own.
    EXPECT_EQ(stepEnds(Clicks{false, true, true, false}), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(stepEnds(Clicks{true, true, true}), (std::vector<int>{0, 1, 2, 3}));
}

struct StepCase {
    const char* name;
    ShowMode mode;
    SentTo sent;
    ShowMarks now;
    bool shown;
};

class StepShownTest : public testing::TestWithParam<StepCase> {};

TEST_P(StepShownTest, FollowsTheShowsOwnWord) {
    EXPECT_EQ(stepShown(GetParam().mode, GetParam().sent, GetParam().now), GetParam().shown);
}

constexpr ShowMode kBuilt = ShowMode::BuiltSlides, kSteps = ShowMode::EveryStep;
// Sent when the show had painted twice and begun two slides.
const ShowMarks kBefore{2, 2, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, StepShownTest,
    testing::Values(
        StepCase{"BuiltNotYetPainted", kBuilt, {kBefore, 0, {0}}, {2, 3, 0, 0}, false},
        StepCase{"BuiltPainted", kBuilt, {kBefore, 0, {0}}, {3, 2, 0, 0}, true},
        // An end of an earlier instance of the slide counts for nothing.
        StepCase{"StepsSlideNotBegunAgain", kSteps, {kBefore, 1, {0, 1}}, {3, 2, 1, 5}, false},
        StepCase{"StepsWithoutEffectsPainted", kSteps, {kBefore, 0, {0}}, {3, 3, 0, 0}, true},
        StepCase{"StepsWithoutEffectsNotPainted", kSteps, {kBefore, 0, {0}}, {2, 3, 0, 0}, false},
        StepCase{"FirstStepWaitsForTheSequence", kSteps, {kBefore, 0, {0, 1}}, {2, 3, 0, 0}, false},
        StepCase{"FirstStepOnceTheSequenceBegan", kSteps, {kBefore, 0, {0, 1}}, {2, 3, 1, 0}, true},
        StepCase{"AutomaticGroupsOfStepZero", kSteps, {kBefore, 0, {2, 3}}, {2, 3, 1, 1}, false},
        StepCase{
            "AutomaticGroupsOfStepZeroEnded", kSteps, {kBefore, 0, {2, 3}}, {2, 3, 1, 2}, true},
        StepCase{"ClickNotYetEnded", kSteps, {kBefore, 2, {0, 1, 3}}, {2, 3, 1, 2}, false},
        StepCase{"ClickEnded", kSteps, {kBefore, 2, {0, 1, 3}}, {2, 3, 1, 3}, true},
        StepCase{"StepPastTheSlidesSteps", kSteps, {kBefore, 3, {0, 1}}, {9, 3, 1, 9}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EffectsEndTest, OnlyAfterTheLastClick) {
    const SentTo lastOfTwo{kBefore, 2, {0, 1, 2}}, firstOfTwo{kBefore, 1, {0, 1, 2}};
    EXPECT_EQ(effectsEnd(lastOfTwo, {2, 3, 1, 2}), EffectsEnd::NotYet);
    EXPECT_EQ(effectsEnd(lastOfTwo, {3, 3, 1, 2}), EffectsEnd::AsCounted);
    EXPECT_EQ(effectsEnd(firstOfTwo, {3, 3, 1, 1}), EffectsEnd::BeforeTheLastClick);
    EXPECT_EQ(effectsEnd({kBefore, 0, {0}}, {3, 3, 0, 0}), EffectsEnd::AsCounted);
}

// As it plays: {paints, begun, sequence begun, groups ended, painted since begun}.
TEST(RestsAtStepTest, OnceItIsPaintedOrItsSequenceAndTheStepsEffectsHavePlayed) {
    const SentTo twoClicks{kBefore, 0, {1, 2, 3}};
    struct Case {
        const char* name;
        SentTo sent;
        ShowMarks now;
        bool rests;
    } cases[] = {
        {"NotYetBegun", twoClicks, {2, 2, 1, 5, 1}, false},
        {"InItsTransition", twoClicks, {2, 3, 0, 0, 0}, false},
        {"ItsFirstGroupPlaying", twoClicks, {2, 3, 1, 0, 0}, false},
        {"ItsFirstGroupEnded", twoClicks, {2, 3, 1, 1, 0}, true},
        {"AfterTheFirstClick", {kBefore, 1, {1, 2, 3}}, {2, 3, 1, 1, 0}, false},
        {"AfterTheLastClickPainted", {kBefore, 2, {1, 2, 3}}, {3, 3, 1, 3, 1}, true},
        {"WithoutEffectsInItsTransition", {kBefore, 0, {0}}, {2, 3, 0, 0, 0}, false},
        {"WithoutEffectsPainted", {kBefore, 0, {0}}, {3, 3, 0, 0, 1}, true},
        // A click of its own before anything of the slide: its transition must end first.
        {"FirstClickBeforeTheSequence", {kBefore, 0, {0, 1}}, {2, 3, 0, 0, 0}, false},
        {"FirstClickOnceTheSequenceBegan", {kBefore, 0, {0, 1}}, {2, 3, 1, 0, 0}, true},
        {"StepPastItsSteps", {kBefore, 4, {0}}, {3, 3, 0, 0, 1}, false},
    };
    for (const auto& each : cases)
        EXPECT_EQ(restsAtStep(each.sent, each.now), each.rests) << each.name;
}

}  // namespace
}  // namespace vistrello::impress
