// The one walk of a shown deck, in both modes and under both policies, against the fake
// presentation program.
#include <gtest/gtest.h>

#include <algorithm>

#include "FakeDesktop.h"
#include "OleError.h"
#include "ShowWalk.h"

namespace vistrello::testing {
namespace {

using Calls = std::vector<std::string>;

// Names each picture after its slide and step, fails to write the one asked, and records.
class RecordingSink : public ShowWalkSink {
public:
    // Kept in the same list as the pictures, so the comparison also proves that the count is told
    // before the first of them.
    void counted(int slides) override { events.push_back("counted " + std::to_string(slides)); }
    // A walk of built slides asks with step -1, hence names such as "1.-1"; a walk of steps asks
    // from 0 up.
    PictureFile fileFor(int slide, int step) override {
        const std::string name = std::to_string(slide) + "." + std::to_string(step);
        return {-100, name, "/pictures/" + name};
    }
    // Attempts are counted, failed ones included, so failAt is the number of the attempt counted
    // from 1. As the count is raised before it is compared, a failAt of 0 matches none.
    void takePicture(const PictureFile& file) override {
        if (++taken == failAt) throw Exception("cannot write " + file.path, failKind);
    }
    // Heard only for pictures that were really taken: the one whose attempt threw is missing from
    // the expected events.
    void written(const WalkedPicture& picture) override { events.push_back(picture.path); }

    Calls events;
    int taken = 0;
    int failAt = 0;  // 0: never
    FailureKind failKind = FailureKind::PictureUnwritable;
};

// The fake presentation program as `setup` makes it, and a driver over it.
struct FakeShow {
    explicit FakeShow(const FakePowerPointSetup& setup) {
        registerFakePowerPoint(registry, setup, log);
        state.ShowFileName = "/decks/talk.pptx";
    }
    // The driver lives for one walk, while the log and the program's state belong to this object
    // and can be read after the walk has ended or thrown.
    WalkOutcome walk(const WalkRules& rules, ShowWalkSink& sink) {
        PowerPointDriver driver(registry, state, keyboard, recordingWait(log));
        NoShowLabels labels;
        return walkShow(driver, state.ShowFileName, labels, rules, sink);
    }

    // Must stay declared before the keyboard, whose initializer copies this pointer: members are
    // initialized in the order of their declaration.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    ClassRegistry registry;
    RecordingKeyboard keyboard{log};
    ProgramState state;
};

// The first of the rules chooses between built slides and every step, the second whether a failed
// write ends the walk. So {false, true} walks built slides and stops at the first picture it
// cannot write.
struct WalkCase {
    const char* name;
    WalkRules rules;
    // Clicks of each slide in turn. {1, 0, 2} gives 2 + 1 + 3 = 6 pictures, as a slide has one
    // more state than it has clicks.
    std::vector<int> clicks;
    int failAt;
    Calls events;      // what the sink heard
    int advances;      // the "Next" calls made
    int failures;      // counted, when the walk went on
    const char* stop;  // "slide 2 step 0 of 3", when it stopped
};

class ShowWalkTest : public ::testing::TestWithParam<WalkCase> {};

// Runs one walk and compares what the sink heard, what the program was asked and how it ended. An
// exception other than EShowStopped is not caught here and fails the test.
TEST_P(ShowWalkTest, TakesEveryPictureInOrderAndFollowsItsPolicy) {
    const WalkCase& walk = GetParam();
    FakePowerPointSetup setup;
    setup.clicks = walk.clicks;
    FakeShow show(setup);
    RecordingSink sink;
    sink.failAt = walk.failAt;
    std::string stop;
    try {
        const WalkOutcome outcome = show.walk(walk.rules, sink);
        EXPECT_EQ(outcome.slides, 3);
        EXPECT_EQ(outcome.failures.count, walk.failures);
        // The one case that counts a failure refuses the second picture of built slides, so the
        // file and the reason can be written out in full.
        if (walk.failures > 0) {
            EXPECT_EQ(outcome.failures.firstFile, "/pictures/2.-1");
            EXPECT_EQ(outcome.failures.firstReason, "cannot write /pictures/2.-1");
        }
    } catch (const EShowStopped& stopped) {
        // A stop at a built slide is reported as step 0, although its file was asked for with step
        // -1.
        stop = "slide " + std::to_string(stopped.slide()) + " step " +
               std::to_string(stopped.step()) + " of " + std::to_string(stopped.slides());
        EXPECT_EQ(stopped.kind(), FailureKind::PictureUnwritable);
    }
    // Compared outside the try block, where it catches both mistakes: a walk that stopped when it
    // should have finished, and one that finished with the text still empty when a stop was due.
    EXPECT_EQ(stop, walk.stop);
    EXPECT_EQ(sink.events, walk.events);
    // One advance less than the pictures reached: three built slides need 2, the six states of {1,
    // 0, 2} need 5. A wrong count means that the walk skipped a state or went past the end.
    EXPECT_EQ(std::ranges::count(show.log->calls, "View.Next call()"), walk.advances);
    // Animations are switched on once for the whole show when steps are wanted, and not at all for
    // built slides.
    EXPECT_EQ(std::ranges::count(show.log->calls, "App.ShowWithAnimation put(true)"),
              walk.rules.everyStep ? 1 : 0);
}

// In the last case the attempts are 1.0, 1.1, 2.0, 3.0 and 3.1. The fifth fails after four
// advances, so four pictures are recorded and the stop names slide 3 step 1.
INSTANTIATE_TEST_SUITE_P(
    Walks, ShowWalkTest,
    ::testing::Values(WalkCase{"BuiltSlides",
                               {},
                               {},
                               0,
                               {"counted 3", "/pictures/1.-1", "/pictures/2.-1", "/pictures/3.-1"},
                               2,
                               0,
                               ""},
                      // Slides are built: their clicks are not asked for.
                      WalkCase{"BuiltSlidesWithClicks",
                               {},
                               {2, 2, 2},
                               0,
                               {"counted 3", "/pictures/1.-1", "/pictures/2.-1", "/pictures/3.-1"},
                               2,
                               0,
                               ""},
                      WalkCase{"BuiltFailedWriteCountedAndGoesOn",
                               {false, false},
                               {},
                               2,
                               {"counted 3", "/pictures/1.-1", "/pictures/3.-1"},
                               2,
                               1,
                               ""},
                      WalkCase{"BuiltFailedWriteStops",
                               {false, true},
                               {},
                               2,
                               {"counted 3", "/pictures/1.-1"},
                               1,
                               0,
                               "slide 2 step 0 of 3"},
                      WalkCase{"EveryStep",
                               {true, true},
                               {1, 0, 2},
                               0,
                               {"counted 3", "/pictures/1.0", "/pictures/1.1", "/pictures/2.0",
                                "/pictures/3.0", "/pictures/3.1", "/pictures/3.2"},
                               5,
                               0,
                               ""},
                      WalkCase{"EveryStepFailedWriteStopsAtItsStep",
                               {true, true},
                               {1, 0, 2},
                               5,
                               {"counted 3", "/pictures/1.0", "/pictures/1.1", "/pictures/2.0",
                                "/pictures/3.0"},
                               4,
                               0,
                               "slide 3 step 1 of 3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShowWalkFailureTest, AFailureBeforeTheFirstSlideComesAsItWasAndOneAfterItSaysWhere) {
    // Either a call of the fake program fails with the given kind, or the sink fails at the given
    // picture, the latter with ShowLost. The outcome is dropped, since these walks are expected to
    // throw.
    const auto walk = [](const std::string& failingCall, FailureKind kind, int failAt) {
        FakePowerPointSetup setup;
        setup.failingCall = failingCall;
        setup.failingKind = kind;
        setup.failingReason = "why";
        FakeShow show(setup);
        RecordingSink sink;
        sink.failAt = failAt;
        sink.failKind = FailureKind::ShowLost;
        show.walk({}, sink);
    };
    // Opening the deck fails before there is a slide to name, so the program's own error must
    // arrive with its kind and reason unchanged.
    try {
        walk("Presentations.Open", FailureKind::Password, 0);
        FAIL() << "no error";
    } catch (const EShowStopped&) {
        FAIL() << "stopped at a slide before any was shown";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.kind(), FailureKind::Password);
        EXPECT_EQ(error.reason(), "why");
    }
    // A failing "Next" is met on the way from slide 1 to slide 2 and is reported at slide 2, the
    // one being reached. The other row lets the program work and fails the third picture, which is
    // slide 3.
    for (const auto& [call, kind, failAt, slide] :
         {std::tuple{"View.Next", FailureKind::OfficeFrozen, 0, 2},
          std::tuple{"", FailureKind::Failed, 3, 3}}) {
        try {
            walk(call, kind, failAt);
            FAIL() << "no error";
        } catch (const EShowStopped& stopped) {
            EXPECT_EQ(stopped.slide(), slide);
            EXPECT_EQ(stopped.slides(), 3);
            // A copy that failed is no failed write: it stops the walk whatever the policy.
            EXPECT_EQ(stopped.kind(), failAt ? FailureKind::ShowLost : kind);
        }
    }
}

}  // namespace
}  // namespace vistrello::testing
