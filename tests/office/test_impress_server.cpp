// The "PowerPoint.Application" server against the real LibreOffice Impress.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <thread>

#include "ClassRegistry.h"
#include "FakeDesktop.h"
#include "ImpressServer.h"
#include "LateBound.h"
#include "OleError.h"
#include "ScreenSource.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first slides' colours as the deck maker paints them.
const QColor kSlideColours[] = {QColor("#e01010"), QColor("#10a010"), QColor("#1030e0")};

// Where a picture of a failure is kept for a look: the tests' artifacts, or the working folder.
std::string artifact(const std::string& name) {
    const char* folder = std::getenv("VISTRELLO_ARTIFACTS");
    if (!folder) return name;
    // With the error code nothing is thrown: a folder that already exists is no error, and one
    // that can't be made shows only as a picture that isn't saved.
    std::error_code error;
    fs::create_directories(folder, error);
    return std::string(folder) + "/" + name;
}

// The office on this test's own profile: another office of the same user is not counted.
bool officeOfOursRuns() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const std::string profile = std::string(cache ? cache : "") + "/vistrello/office-profile";
    std::error_code error;
    // Entries that are no process have no cmdline to open, so they read as an empty string and
    // match nothing. A process that ends during the walk reads the same way.
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        std::ifstream file(process.path() / "cmdline", std::ios::binary);
        // The kernel puts a null byte between arguments. std::string keeps those bytes and find()
        // looks past them, so the option is found wherever it stands.
        const std::string commandLine{std::istreambuf_iterator<char>(file), {}};
        if (commandLine.find("-env:UserInstallation=file://" + profile) != std::string::npos)
            return true;
    }
    return false;
}

// Looks before it checks the clock, so even a timeout of zero gets one look, and with no office
// running it returns at once.
bool waitUntilNoOfficeOfOurs(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (officeOfOursRuns()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// True when the whole screen but the slide number and a thin edge is `colour`.
::testing::AssertionResult screenShows(QColor colour) {
    auto screen = systemScreen();
    QImage copy;
    screen->copyScreen(screen->primaryMonitor(), 0, copy);
    int wrong = 0;
    QColor sample;
    // One pixel in 16 each way, from 4 pixels inside the edge: on a 1280x720 screen 80 across by
    // 45 down, 3600 points before the middle is left out.
    for (int y = 4; y < copy.height() - 4; y += 16) {
        for (int x = 4; x < copy.width() - 4; x += 16) {
            // The number sits in the middle third.
            if (x > copy.width() / 3 && x < 2 * copy.width() / 3 && y > copy.height() / 4 &&
                y < 3 * copy.height() / 4)
                continue;
            const QColor pixel = copy.pixelColor(x, y);
            // Each channel may be off by 12: for #e01010 a red from 212 to 236 passes.
            if (std::abs(pixel.red() - colour.red()) > 12 ||
                std::abs(pixel.green() - colour.green()) > 12 ||
                std::abs(pixel.blue() - colour.blue()) > 12) {
                // Counts them all but keeps the first wrong colour as the example for the message.
                if (wrong++ == 0) sample = pixel;
            }
        }
    }
    if (wrong == 0) return ::testing::AssertionSuccess();
    // Kept for a look, beside the test's other artifacts.
    copy.save(QString::fromStdString(artifact("office-test-screen.png")));
    return ::testing::AssertionFailure()
           << wrong << " samples are not " << colour.name().toStdString() << ", e.g. "
           << sample.name().toStdString();
}

// The decks are made once for a suite and shared by its tests, which only read them. The registry,
// the show and the class id are new for each test.
class ImpressServerTest : public ::testing::Test {
protected:
    // Runs again for the suites of the derived fixtures, so each of those gets a folder of its own
    // in decks_.
    static void SetUpTestSuite() {
        decks_ = new TemporaryFolder;
        const std::string maker = VISTRELLO_DECK_MAKER;
        ASSERT_EQ(
            std::system(("python3 " + maker + " " + decks_->file("three.pps") + " 3").c_str()), 0);
        const std::string deck = readFile(decks_->file("three.pps"));
        // The first third of a deck that is good as a whole: it starts like a real presentation
        // and then breaks off.
        writeFile(decks_->file("truncated.pps"), deck.substr(0, deck.size() / 3));
        // A fixed seed gives the same 40000 bytes on each run, so a failure can be repeated.
        std::mt19937 random(7);
        std::string noise(40000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        writeFile(decks_->file("random.pps"), noise);
        writeFile(decks_->file("empty.pps"), "");
        // Today's formats are zip files: cut short, the office would offer to repair them.
        for (const char* kind : {"pptx", "odp"}) {
            const std::string whole = decks_->file(std::string("whole.") + kind);
            ASSERT_EQ(std::system(("python3 " + maker + " " + whole + " 3").c_str()), 0);
            const std::string bytes = readFile(whole);
            // A zip file keeps its directory at the end, so the first half has entries but no
            // directory.
            writeFile(decks_->file(std::string("truncated.") + kind),
                      bytes.substr(0, bytes.size() / 2));
        }
    }
    static void TearDownTestSuite() { delete decks_; }

    void SetUp() override {
        // Registered before the lookup, which asks this same registry for the name. The ShowSync
        // that comes back is what the tests use to wait for painting.
        show = registerImpressServer(registry, VISTRELLO_IMPRESS_MODULE);
        registry.CLSIDFromProgID(u"PowerPoint.Application", clsid);
    }

    // Attaches to an application that is already active and creates one only when there is none.
    // BadFileTest calls it a second time without a Quit in between.
    Variant application() {
        DispatchPtr object;
        if (!FAILED(registry.GetActiveObject(clsid, object))) return Variant(object);
        std::string why;
        const HRESULT result = registry.CoCreateInstance(clsid, object, why);
        // From here on a failed start looks like any other failed call: an EOleSysError with the
        // reason in its text.
        if (FAILED(result)) throw EOleSysError(result, why);
        return Variant(object);
    }

    // A deck that can't be opened comes out of here as an EOleSysError, which the tests catch.
    static Variant open(const Variant& app, const std::string& path) {
        return callMethod(getProperty(app, "Presentations"), "Open", {Variant(toWide(path))});
    }

    static TemporaryFolder* decks_;
    // What the screen copy waits for: "Next" returns before the slide is painted.
    ::testing::AssertionResult paintedScreenShows(QColor colour) {
        // First the painting, then the window over the monitor, then the copy: a copy taken sooner
        // could still have the slide before.
        show->waitUntilSlidePainted();
        // The show covers the monitor the pictures are copied from.
        if (show->waitUntilShowCovers(systemScreen()->primaryMonitor()) == 0)
            return ::testing::AssertionFailure() << "no show window";
        // Kept in a variable so that the confirmation comes after the copy, and comes whether or
        // not the colour was right.
        auto result = screenShows(colour);
        show->confirmSlideShown();
        return result;
    }

    ClassRegistry registry;
    std::shared_ptr<ShowSync> show;
    CLSID clsid;
};

TemporaryFolder* ImpressServerTest::decks_ = nullptr;

TEST_F(ImpressServerTest, RunsTheShowFullScreenSlideBySlideAndQuits) {
    Variant app = application();
    setProperty(app, "Visible", Variant(true));
    // The office's own, whichever it is: 7.4.7.2, 25.2.3.2.
    const std::string version = variantToText(getProperty(app, "Version"));
    EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+(\\.[0-9]+)+"))) << version;

    Variant presentation = open(app, decks_->file("three.pps"));
    EXPECT_EQ(variantToInteger(getProperty(getProperty(presentation, "Slides"), "Count")), 3);
    Variant view = getProperty(getProperty(presentation, "SlideShowWindow"), "View");
    EXPECT_TRUE(screenShows(kSlideColours[0]));
    // `slide` is the index of the colour, so two calls of Next lead from the first slide to the
    // third, and the message adds one to count as people do.
    for (int slide = 1; slide < 3; ++slide) {
        callMethod(view, "Next");
        EXPECT_TRUE(paintedScreenShows(kSlideColours[slide])) << "slide " << slide + 1;
    }
    callMethod(presentation, "Close");
    callMethod(app, "Quit");
    // Asks the process table, not the server: the process may need a moment to end after Quit
    // returns.
    EXPECT_TRUE(waitUntilNoOfficeOfOurs(10s));
}

TEST_F(ImpressServerTest, UnknownMembersAnswerUnknownName) {
    Variant app = application();
    try {
        // PowerPoint itself has this member, but this server doesn't offer it.
        callMethod(app, "ActivePresentation");
        FAIL() << "no error";
    } catch (const EOleSysError& error) {
        EXPECT_EQ(error.errorCode(), DISP_E_UNKNOWNNAME);
    }
    // Leaves no office behind for the tests that follow; FrozenOfficeTest begins by waiting for
    // there to be none.
    callMethod(app, "Quit");
}

// The base is already a ::testing::Test, so only the parameter's interface is added; TestWithParam
// would bring in a second Test.
class BadFileTest : public ImpressServerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(BadFileTest, FailsWithAReasonInBoundedTimeAndTheNextOpenWorks) {
    Variant app = application();
    // Taken after application(), so the office's start is not part of the 30 seconds.
    const auto start = std::chrono::steady_clock::now();
    try {
        open(app, decks_->file(GetParam()));
        FAIL() << "no error";
    } catch (const EOleSysError& error) {
        // The reason must name the file by its full path, so that the user can tell which deck
        // failed.
        EXPECT_NE(std::string(error.what()).find(decks_->file(GetParam())), std::string::npos)
            << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);

    // The failed job's office is still there: the next job attaches to it.
    app = application();
    Variant presentation = open(app, decks_->file("three.pps"));
    EXPECT_EQ(variantToInteger(getProperty(getProperty(presentation, "Slides"), "Count")), 3);
    EXPECT_TRUE(screenShows(kSlideColours[0]));
    callMethod(presentation, "Close");
    callMethod(app, "Quit");
    EXPECT_TRUE(waitUntilNoOfficeOfOurs(10s));
}

// missing.pps is the one name that SetUpTestSuite writes no file for.
INSTANTIATE_TEST_SUITE_P(Files, BadFileTest,
                         ::testing::Values("missing.pps", "truncated.pps", "random.pps",
                                           "empty.pps", "truncated.pptx", "truncated.odp"),
                         [](const auto& info) {
                             std::string name = info.param;
                             // A test's name can't hold a dot: "truncated.pptx" becomes
                             // "truncated_pptx". Each value therefore needs a dot to be found.
                             name[name.find('.')] = '_';
                             return name;
                         });

// An office frozen at any step of the job ends that step within its time limit, with a
// message that names the step; the office is gone and the next job starts a new one.
struct FrozenStep {
    const char* name;
    // Used twice, as the value that picks the step to freeze and as words of the expected message,
    // so the two must stay the same text.
    const char* step;  // what the office was doing
    // Also printed in the message, in whole seconds.
    std::chrono::seconds limit;
};

class FrozenOfficeTest : public ImpressServerTest,
                         public ::testing::WithParamInterface<FrozenStep> {
protected:
    // Needed beside the unset in the test: an assertion that ends the test early would leave the
    // variable set for the next one in this process.
    void TearDown() override { ::unsetenv("VISTRELLO_TEST_FREEZE_OFFICE"); }
};

TEST_P(FrozenOfficeTest, EndsTheStepInBoundedTimeNamingIt) {
    // Starting is one of the steps, so no office of an earlier test may still be there to attach
    // to.
    ASSERT_TRUE(waitUntilNoOfficeOfOurs(20s));
    ::setenv("VISTRELLO_TEST_FREEZE_OFFICE", GetParam().step, 1);
    const auto start = std::chrono::steady_clock::now();
    try {
        // Goes through all the steps in order. The frozen one throws and the rest are skipped;
        // getting to FAIL() means that none did.
        Variant app = application();
        Variant presentation = open(app, decks_->file("three.pps"));
        callMethod(getProperty(getProperty(presentation, "SlideShowWindow"), "View"), "Next");
        callMethod(presentation, "Close");
        FAIL() << "no error";
    } catch (const EOleSysError& error) {
        // For Load: "LibreOffice stopped answering while loading the presentation (no answer
        // within 90 seconds)". Other text may stand around it.
        EXPECT_NE(std::string(error.what())
                      .find("LibreOffice stopped answering while " + std::string(GetParam().step) +
                            " (no answer within " + std::to_string(GetParam().limit.count()) +
                            " seconds)"),
                  std::string::npos)
            << error.what();
    }
    const auto took = std::chrono::steady_clock::now() - start;
    std::printf("frozen while %s: ended after %.1f s\n", GetParam().step,
                std::chrono::duration<double>(took).count());
    // The limit, the office's start and load before it, and a busy machine.
    EXPECT_LT(took, GetParam().limit + 40s);
    // No Quit has been sent: the office has to be gone without one.
    EXPECT_TRUE(waitUntilNoOfficeOfOurs(10s));

    ::unsetenv("VISTRELLO_TEST_FREEZE_OFFICE");
    // The variable is unset by now, so this job runs unfrozen and shows that the failure left
    // nothing in its way.
    Variant app = application();
    Variant presentation = open(app, decks_->file("three.pps"));
    EXPECT_TRUE(screenShows(kSlideColours[0]));
    callMethod(presentation, "Close");
    callMethod(app, "Quit");
}

INSTANTIATE_TEST_SUITE_P(Steps, FrozenOfficeTest,
                         ::testing::Values(FrozenStep{"Start", "starting", 10s},
                                           FrozenStep{"Load", "loading the presentation", 90s},
                                           FrozenStep{"ShowStart", "starting the show", 10s},
                                           FrozenStep{"Next", "going to the next slide", 10s},
                                           FrozenStep{"Close", "closing the presentation", 10s}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrello::testing

int main(int argc, char** argv) {
    // Made before the tests and alive until they end, as Qt's GUI side needs. It takes Qt's own
    // arguments out of argv first and leaves the rest to GoogleTest.
    QGuiApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
