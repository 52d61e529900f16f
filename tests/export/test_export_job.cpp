/*
 * Runs complete export jobs in a temporary folder, with fakes in place of the dialogs, screen,
 * clipboard, input and presentation program, then checks the logged calls, the files on disk and
 * the error that came out. A test arranges the fakes, calls prepare and then runJob; changes to
 * setup come before prepare, which hands setup to the fake program. Calls land in one log of
 * strings, so the order between window, office and screen steps can be compared as a single list.
 * Hooks such as setup.whileOpening and show.afterCopy run in the middle of a job and let a test
 * look at, or change, the state at that moment.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "ExportJob.h"
#include "FakeDesktop.h"
#include "FakeJobDesk.h"
#include "NamingRule.h"
#include "OleError.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;
using Calls = std::vector<std::string>;

// `text` with {} standing for the deck's path.
std::string withDeck(std::string text, const std::string& deck) {
    // The first {} is replaced and a text without one comes back as it is, so the same function
    // serves "View.Next call()" and the Open call that holds a path.
    if (const auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, deck);
    return text;
}

// One job against fakes of everything the desktop provides.
class ExportJobTest : public ::testing::Test, protected FakeJobDesk {
protected:
    // The choice is set for each test, but the file itself exists only once prepare has written
    // it. Tests that need another deck overwrite dialogs.chosen afterwards.
    void SetUp() override { dialogs.chosen = folder.file("deck.pps"); }

    // Comes after a test's changes to setup and before runJob: without it the registry has no
    // program to start and deck.pps does not exist.
    void prepare() {
        registerFakePowerPoint(registry, setup, log);
        writeFile(folder.file("deck.pps"), "a presentation");
    }

    // May be called several times in one test. The log is not cleared here, so its entries add up
    // from run to run.
    void runJob() { runJobWith(registry); }

    // The calls from the first late-bound call on, without the waits and window steps.
    Calls automationCalls() const {
        // An entry with a dot names a member of an office object, such as "App.Version get()".
        // "GetActiveObject fails" and "CoCreateInstance" have none and drop out, so a normal list
        // begins with App.Visible, App.Version, App.Presentations and has Presentations.Open at
        // index 3. The list is empty when the program could not be started.
        Calls calls;
        for (const auto& call : log->calls)
            if (call.find('.') != std::string::npos || call == "Enter") calls.push_back(call);
        return calls;
    }

    // Unless a test changes slideCount the deck has three slides, which is what the messages "of
    // 3" and the checks for Image_003.jpg count on.
    FakePowerPointSetup setup;
    ClassRegistry registry;
};

TEST_F(ExportJobTest, CancelChangesNothing) {
    prepare();
    // An empty choice is how the fake dialog reports that the user cancelled.
    dialogs.chosen.reset();
    runJob();
    // The window is shown at the end even of a job that never hid it, so this single entry means
    // that neither the window nor the office was touched.
    EXPECT_EQ(log->calls, Calls{"show window"});
    EXPECT_FALSE(fs::exists(folder.file("deck")));
    EXPECT_EQ(state.ShowFileName, "");
}

// Whatever the user does in the dialog, the program was started ahead of it and let go after
// the job: it stays only for a job that took it.
TEST_F(ExportJobTest, TheProgramStartsBeforeTheDialogAndIsLetGoAfterEveryJob) {
    prepare();
    // The fake notes how many dialogs had been shown when it was told to start. That count goes on
    // over the three runs, hence 0, 1 and 2 in the expected texts.
    const Calls expected{"start ahead with 0 dialogs shown", "not needed"};
    dialogs.chosen.reset();
    runJob();
    EXPECT_EQ(startAhead.calls, expected);
    // Cleared between runs so that each comparison sees the calls of one job.
    startAhead.calls.clear();
    // This file is never written, so the second job gets past the dialog and then fails; the
    // program must be let go on that path too.
    dialogs.chosen = folder.file("missing.pps");
    EXPECT_THROW(runJob(), Exception);
    EXPECT_EQ(startAhead.calls, Calls({"start ahead with 1 dialogs shown", "not needed"}));
    startAhead.calls.clear();
    dialogs.chosen = folder.file("deck.pps");
    runJob();
    EXPECT_EQ(startAhead.calls, Calls({"start ahead with 2 dialogs shown", "not needed"}));
}

struct UncreatableFolder {
    const char* name;
    // The picture folder is this path without its extension: "plainfile.pps" asks for a folder
    // "plainfile", which the test has already made as a plain file.
    const char* chosen;  // below the temporary folder
    const char* reason;
};

class UncreatableFolderTest : public ExportJobTest,
                              public ::testing::WithParamInterface<UncreatableFolder> {};

TEST_P(UncreatableFolderTest, EndsWithTheFolderErrorBeforeHidingTheWindow) {
    prepare();
    writeFile(folder.file("plainfile"), "not a folder");
    dialogs.chosen = folder.file(GetParam().chosen);
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EDirectoryError& error) {
        // Dropping the last four characters removes ".pps", so "gone/deck.pps" gives the folder
        // "gone/deck" that the message must name.
        const std::string folderName = folder.file(GetParam().chosen);
        EXPECT_EQ(error.what(), "Cannot create directory \nImpossible de créer le répertoire\n" +
                                    folderName.substr(0, folderName.size() - 4) + ": " +
                                    GetParam().reason);
    }
    // No "hide window" in the log shows that the folder is made while the user can still see the
    // window.
    EXPECT_EQ(log->calls, Calls{"show window"});
}

INSTANTIATE_TEST_SUITE_P(Parents, UncreatableFolderTest,
                         ::testing::Values(UncreatableFolder{"MissingParent", "gone/deck.pps",
                                                             "No such file or directory"},
                                           UncreatableFolder{"ParentIsAFile", "plainfile/deck.pps",
                                                             "Not a directory"},
                                           UncreatableFolder{"AFileHasItsName", "plainfile.pps",
                                                             "a file of that name is in the way"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ExportJobTest, AsksBeforeOverwritingTheFirstPictureAndGoesOnWithOk) {
    prepare();
    fs::create_directory(folder.file("deck"));
    // The name must be exactly that of the first picture, since its presence is what brings up the
    // question.
    writeFile(folder.file("deck/Image_001.jpg"), "old picture");
    runJob();
    ASSERT_EQ(dialogs.questions.size(), 1u);
    EXPECT_EQ(dialogs.questions[0], "Le fichier \n" + folder.file("deck/Image_001.jpg") +
                                        "\nexiste déja.\n\nVoulez vous écraser les fichiers "
                                        "utilisant déja ce préfixe?");
    // The new content is a JPEG that is not compared in detail; it is enough that the old text is
    // gone.
    EXPECT_NE(readFile(folder.file("deck/Image_001.jpg")), "old picture");
}

TEST_F(ExportJobTest, AbandonEndsSilentlyAndKeepsTheFolder) {
    prepare();
    fs::create_directory(folder.file("deck"));
    writeFile(folder.file("deck/Image_001.jpg"), "old picture");
    dialogs.overwrite = false;
    // EAbort is a type of its own, apart from the errors that carry a message for the user.
    EXPECT_THROW(runJob(), EAbort);
    EXPECT_EQ(log->calls, Calls{"show window"});
    EXPECT_EQ(readFile(folder.file("deck/Image_001.jpg")), "old picture");
    // Still empty, so the question is asked before the job records which show it is going to play.
    EXPECT_EQ(state.ShowFileName, "");
}

TEST_F(ExportJobTest, OnlyASecondPictureIsOverwrittenWithoutAQuestion) {
    prepare();
    fs::create_directory(folder.file("deck"));
    // The first picture's name is free here, so no question comes, although a later picture
    // replaces a file.
    writeFile(folder.file("deck/Image_002.jpg"), "old picture");
    runJob();
    EXPECT_TRUE(dialogs.questions.empty());
    EXPECT_NE(readFile(folder.file("deck/Image_002.jpg")), "old picture");
}

struct DeckCase {
    int slides;
};

class SlideCountTest : public ExportJobTest, public ::testing::WithParamInterface<DeckCase> {};

// The whole order of a job: window, office calls with their waits, captures, close.
TEST_P(SlideCountTest, MakesTheCallsInOrderAndOnePicturePerSlide) {
    setup.slideCount = GetParam().slides;
    prepare();
    // Yellow and 8 by 8 differs from any capture in both colour and size, so the comparison at the
    // end tells whether the job put something on the clipboard.
    QImage before(8, 8, QImage::Format_RGB32);
    before.fill(Qt::yellow);
    systemClipboard.content = before;
    // The show writes into the same log in this test, which places "slide painted" between the
    // waits and the copies.
    show.log = log;
    runJob();
    // The wait after the messages lasts 500 ms from them: the encoding it holds counts.
    for (std::size_t i = 1; i < log->calls.size(); ++i)
        if (log->calls[i - 1] == "process messages" && log->calls[i].rfind("wait ", 0) == 0) {
            // The characters after "wait " are the milliseconds left. If encoding took 40 ms the
            // entry reads "wait 460", which passes both limits and is then rewritten to 500.
            const int rest = std::stoi(log->calls[i].substr(5));
            EXPECT_LE(rest, 500);
            // The lower limit allows the encoding 200 ms; a machine slower than that fails here
            // rather than in the comparison of the whole list.
            EXPECT_GE(rest, 300);
            // The measured rest differs from run to run, so it is replaced by the nominal value
            // before the exact comparison below.
            log->calls[i] = "wait 500";
        }
    const std::string path = folder.file("deck.pps");
    // No instance is running by default, so the attempt to attach fails first and a new program is
    // created.
    Calls expected{"hide window",
                   "process messages",
                   "grab input",
                   "GetActiveObject fails",
                   "CoCreateInstance",
                   "App.Visible put(true)",
                   "App.Version get()",
                   "App.Presentations get()",
                   "Presentations.Open call(\"" + path + "\")",
                   "wait 500",
                   "Presentation.Slides get()",
                   "wait 500",
                   "Slides.Count get()",
                   "Presentation.SlideShowWindow get()",
                   "SlideShowWindow.View get()"};
    // A deck of 0 slides skips this loop, and the job goes straight from fetching the view to
    // releasing the input.
    for (int n = 1; n <= GetParam().slides; ++n) {
        // No copy before the show says the slide is painted.
        for (const char* step :
             {"wait 500", "slide painted", "copy screen", "process messages", "wait 500"})
            expected.push_back(step);
        // There is no advance after the last slide: 3 slides give 2 calls of View.Next, and 1
        // slide gives none.
        if (n < GetParam().slides) expected.push_back("View.Next call()");
    }
    // Keys and clicks are given back before the show is closed, and the window comes back last.
    for (const char* step :
         {"release input", "Presentation.Close call()", "Enter", "App.Quit call()", "show window"})
        expected.push_back(step);
    EXPECT_EQ(log->calls, expected);

    EXPECT_EQ(window.Label1, "16.0");
    EXPECT_EQ(window.Label2, std::to_string(GetParam().slides));
    EXPECT_EQ(window.Label7, path);
    // Looks one number past the largest deck, so that a picture too many would be noticed: with 3
    // slides Image_004.jpg must be absent, with 0 slides all four.
    for (int n = 1; n <= 4; ++n) {
        const std::string picture = folder.file("deck/Image_00" + std::to_string(n) + ".jpg");
        EXPECT_EQ(fs::exists(picture), n <= GetParam().slides) << picture;
    }
    EXPECT_EQ(clipboard.openCount(), 0);
    // A deck without slides leaves what the clipboard held.
    EXPECT_EQ(systemClipboard.content == before, GetParam().slides == 0);
}

INSTANTIATE_TEST_SUITE_P(Decks, SlideCountTest,
                         ::testing::Values(DeckCase{0}, DeckCase{1}, DeckCase{3}),
                         [](const auto& info) {
                             // GoogleTest takes letters, digits and underscores in these names, so
                             // the count is followed by a word, as in "3Slides".
                             return std::to_string(info.param.slides) + "Slides";
                         });

TEST_F(ExportJobTest, PicturesShowEachCaptureInTurn) {
    prepare();
    runJob();
    // The colours the fake screen gives for its first, second and third copy; a picture holding
    // another slide's capture would fail here.
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (int n = 1; n <= 3; ++n) {
        const QImage picture(
            QString::fromStdString(folder.file("deck/Image_00" + std::to_string(n) + ".jpg")));
        // A file that is missing or unreadable gives a null image of size 0 by 0. The assertion
        // ends the test before a pixel outside it is read.
        ASSERT_EQ(picture.size(), QSize(64, 36));
        const QColor centre = picture.pixelColor(32, 18);
        // JPEG is lossy, so each channel may be off by a few steps from the pure colour.
        EXPECT_NEAR(centre.red(), expected[n - 1].red(), 3);
        EXPECT_NEAR(centre.green(), expected[n - 1].green(), 3);
        EXPECT_NEAR(centre.blue(), expected[n - 1].blue(), 3);
    }
    // The clipboard keeps the last capture; the first put emptied it once.
    EXPECT_EQ(systemClipboard.content.pixelColor(0, 0), QColor(Qt::blue));
    // Three pictures were put but the clipboard was emptied once, so the later ones went in while
    // the job still held it.
    EXPECT_EQ(systemClipboard.emptied, 1);
}

TEST_F(ExportJobTest, EachPictureHasTheScreenSizeOfItsOwnCapture) {
    prepare();
    // The sizes apply from the second copy on; the first keeps the fake screen's own 64 by 36. A
    // job that measured the screen once would give three pictures of equal size.
    screen.nextSizes = {QSize(40, 30), QSize(17, 9)};
    runJob();
    const QSize expected[] = {QSize(64, 36), QSize(40, 30), QSize(17, 9)};
    for (int n = 1; n <= 3; ++n) {
        const QImage picture(
            QString::fromStdString(folder.file("deck/Image_00" + std::to_string(n) + ".jpg")));
        EXPECT_EQ(picture.size(), expected[n - 1]) << n;
    }
}

TEST_F(ExportJobTest, AttachesToARunningInstanceInsteadOfStartingOne) {
    setup.running = true;
    prepare();
    runJob();
    EXPECT_EQ(std::count(log->calls.begin(), log->calls.end(), "CoCreateInstance"), 0);
    // Index 3 follows "hide window", "process messages" and "grab input". Here the attempt
    // succeeds, so the entry lacks the word "fails".
    EXPECT_EQ(log->calls[3], "GetActiveObject");
}

// A call of the presentation program that fails: the job ends with its error, saying where it
// stopped once the show ran, with the clipboard closed and the window shown again.
struct FailedCall {
    const char* name;
    bool createFails;
    // Written as object and member without the verb, such as "View.Next"; empty when the program
    // fails already at its start.
    const char* failingCall;
    FailureKind kind;        // the failure's, carried through the automation layer
    const char* message;     // how the error box's text begins
    // May hold {} for the deck's path, which is not known until the test has its temporary folder.
    const char* lastCall;    // the program's last call, "" when it never started
    // How many of the three pictures must be on disk after the failure.
    int pictures;
};

class FailedCallTest : public ExportJobTest, public ::testing::WithParamInterface<FailedCall> {};

TEST_P(FailedCallTest, EndsTheJobWithItsErrorAndShowsTheWindowAgain) {
    setup.createFails = GetParam().createFails;
    setup.failingCall = GetParam().failingCall;
    setup.failingKind = GetParam().kind;
    prepare();
    try {
        runJob();
        FAIL() << "no error";
    } catch (const Exception& error) {
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix and leaves the details behind it free.
        EXPECT_EQ(std::string(error.what()).rfind(GetParam().message, 0), 0u) << error.what();
        EXPECT_EQ(error.kind(), GetParam().kind) << failureKindName(error.kind());
    }
    const Calls calls = automationCalls();
    // Nothing may follow the failed call: the job does not go on to Enter or App.Quit once the
    // office has failed it.
    EXPECT_EQ(calls.empty() ? "" : calls.back(),
              withDeck(GetParam().lastCall, folder.file("deck.pps")));
    EXPECT_EQ(clipboard.openCount(), 0);
    EXPECT_EQ(log->calls.back(), "show window");
    EXPECT_TRUE(window.visible);
    int pictures = 0;
    // Each existing file adds 1. The name comes from pictureName, the naming rule itself, rather
    // than from a text spelled out here.
    for (int slide = 1; slide <= 3; ++slide)
        pictures += fs::exists(folder.file("deck/" + pictureName("Image_", slide)));
    EXPECT_EQ(pictures, GetParam().pictures);
}

// In "Advance" the first slide is copied and written, then View.Next fails on the way to the
// second, so the message says slide 2 of 3 and one picture exists. "Close" fails after the last
// slide and leaves all three.
INSTANTIATE_TEST_SUITE_P(
    Calls, FailedCallTest,
    ::testing::Values(
        FailedCall{"Start", true, "", FailureKind::OfficeUnavailable,
                   "The fake presentation program cannot start", "", 0},
        // The program is left as it was.
        FailedCall{"Open", false, "Presentations.Open", FailureKind::Damaged,
                   "Presentations.Open call(", "Presentations.Open call(\"{}\")", 0},
        FailedCall{"Advance", false, "View.Next", FailureKind::ShowLost,
                   "Stopped at slide 2 of 3: ", "View.Next call()", 1},
        // The pictures are there, and the user is told so.
        FailedCall{"Close", false, "Presentation.Close", FailureKind::OfficeDied,
                   "Closing the show failed after all 3 pictures were written: ",
                   "Presentation.Close call()", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExportJobTest, AFailedOpenOfAPptNamesTheChosenFileNotItsShowCopy) {
    // The fake refuses the path it is given, which for a .ppt is that of the copy QEL_PPT.pps, a
    // name the user has never seen.
    setup.failingCall = "Presentations.Open";
    prepare();
    writeFile(folder.file("talk.ppt"), "the presentation");
    dialogs.chosen = folder.file("talk.ppt");
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EOleSysError& error) {
        // Both checks are needed, as a message that named the copy beside the chosen file would
        // pass the first one alone.
        EXPECT_NE(std::string(error.what()).find(folder.file("talk.ppt")), std::string::npos)
            << error.what();
        EXPECT_EQ(std::string(error.what()).find("QEL_PPT"), std::string::npos) << error.what();
    }
}

TEST_F(ExportJobTest, ASecondJobOnTheDisplayIsRefusedBeforeHidingTheWindow) {
    prepare();
    // Stands for a job in another program: it takes the lock on the file that the job under test
    // needs too.
    DisplayLock otherProgram(folder.file("display.lock"));
    otherProgram.lock();
    EXPECT_THROW(runJob(), EDisplayBusy);
    EXPECT_EQ(log->calls, Calls{"show window"});
    otherProgram.unlock();
    runJob();  // a program with no job running blocks nobody
    // The last picture shows that the whole job ran, so the refused attempt left nothing behind
    // that blocks the next one.
    EXPECT_TRUE(fs::exists(folder.file("deck/Image_003.jpg")));
}

// A copy taken once the show is gone would be a picture of the desktop.
TEST_F(ExportJobTest, ACopyAfterTheShowDiedIsNotWrittenAndTheOldPictureStays) {
    prepare();
    fs::create_directory(folder.file("deck"));
    // Known text under the second picture's name makes a write visible, which the mere existence
    // of the file would not. The first name stays free so that no question about overwriting comes
    // up.
    writeFile(folder.file("deck/Image_002.jpg"), "old picture");
    // Copies are counted from 1, so the first slide is finished normally and the show ends during
    // the second.
    show.diesAtCopy = 2;
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EJobStopped& error) {
        EXPECT_STREQ(error.what(), "Stopped at slide 2 of 3: LibreOffice stopped answering");
    }
    EXPECT_TRUE(fs::exists(folder.file("deck/Image_001.jpg")));
    EXPECT_EQ(readFile(folder.file("deck/Image_002.jpg")), "old picture");
    EXPECT_FALSE(fs::exists(folder.file("deck/Image_003.jpg")));
    EXPECT_EQ(clipboard.openCount(), 0);
    EXPECT_EQ(log->calls.back(), "show window");
}

// Nothing but this slide's own screen copy may become its picture.
struct WrongCopyCase {
    const char* name;
    // A plain function that receives the fakes, because the cases are built before any fixture
    // exists whose members they could capture.
    void (*arrange)(FakeScreen&, FakeShowSync&);
    const char* error;
};

class WrongCopyTest : public ExportJobTest, public ::testing::WithParamInterface<WrongCopyCase> {};

TEST_P(WrongCopyTest, EndsTheJobAtThatSlideAndWritesNoPictureOfIt) {
    prepare();
    fs::create_directory(folder.file("deck"));
    writeFile(folder.file("deck/Image_002.jpg"), "old picture");
    // Comes after prepare and before the job, so that the first slide succeeds and the trouble
    // starts with the second copy.
    GetParam().arrange(screen, show);
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EJobStopped& error) {
        // The position comes from the job and the rest from the failing part, whose text must
        // arrive unchanged.
        EXPECT_EQ(error.what(), std::string("Stopped at slide 2 of 3: ") + GetParam().error);
    }
    EXPECT_TRUE(fs::exists(folder.file("deck/Image_001.jpg")));
    EXPECT_EQ(readFile(folder.file("deck/Image_002.jpg")), "old picture");
    EXPECT_FALSE(fs::exists(folder.file("deck/Image_003.jpg")));
    // The error box must be seen: the show lets it above, and keys and clicks are free.
    EXPECT_EQ(show.released, 1);
    // The grab must end on the error path as well, or the user could not answer the message.
    EXPECT_FALSE(input.held);
    EXPECT_EQ(clipboard.openCount(), 0);
    EXPECT_EQ(log->calls.back(), "show window");
}

INSTANTIATE_TEST_SUITE_P(Copies, WrongCopyTest,
                         ::testing::Values(WrongCopyCase{"CopyFails",
                                                         [](FakeScreen& screen, FakeShowSync&) {
                                                             screen.failsAtCopy = 2;
                                                         },
                                                         "the X server refused"},
                                           WrongCopyCase{"ShowLeavesTheMonitor",
                                                         [](FakeScreen&, FakeShowSync& show) {
                                                             show.movesAwayAtCopy = 2;
                                                         },
                                                         "The screen changed during the show"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ExportJobTest, CopiesThePrimaryMonitorWhereTheShowCoversIt) {
    prepare();
    // One size is queued: the second copy takes it and the third, with nothing left in the queue,
    // stays at 40 by 30.
    screen.nextSizes = {QSize(40, 30)};
    runJob();
    EXPECT_EQ(show.covered,
              (std::vector<ScreenRect>{{0, 0, 64, 36}, {0, 0, 40, 30}, {0, 0, 40, 30}}));
    // The copy is told which window belongs to the show, and it must be the one the show reported.
    EXPECT_EQ(screen.copiedWindow, FakeShowSync::kShowWindow);
    // Covering happens for each slide, three times here, but the show is released once, at the
    // end.
    EXPECT_EQ(show.released, 1);
}

TEST_F(ExportJobTest, AClipboardTakenByAnotherProgramGivesNoPictureOfItsOwn) {
    prepare();
    // Another program takes the clipboard at the second put, so that slide's picture must still
    // come out green and not as whatever the clipboard then holds.
    systemClipboard.takenAtPut = 2;
    runJob();
    const QColor expected[] = {Qt::red, Qt::green, Qt::blue};
    for (int n = 1; n <= 3; ++n) {
        const QImage picture(
            QString::fromStdString(folder.file("deck/Image_00" + std::to_string(n) + ".jpg")));
        ASSERT_EQ(picture.size(), QSize(64, 36)) << n;
        // Red and green are enough to tell the slides apart: red is (255, 0), green (0, 255) and
        // blue (0, 0).
        EXPECT_NEAR(picture.pixelColor(32, 18).green(), expected[n - 1].green(), 3) << n;
        EXPECT_NEAR(picture.pixelColor(32, 18).red(), expected[n - 1].red(), 3) << n;
    }
    // Put back each time: the clipboard ends with the last picture.
    EXPECT_EQ(systemClipboard.content.pixelColor(0, 0), QColor(Qt::blue));
}

// The user asked for the end: the show and the program close as after the last slide.
TEST_F(ExportJobTest, TheEscapeKeyStopsTheJobBeforeTheNextSlideAndClosesTheShow) {
    prepare();
    // Sets the key after the second copy. That picture is still written, and the job stops before
    // it copies the third slide.
    show.afterCopy = [this](int copy) { input.escaped = copy == 2; };
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EJobStopped& error) {
        EXPECT_STREQ(error.what(), "Stopped at slide 3 of 3: The Escape key stopped the job");
    }
    EXPECT_TRUE(fs::exists(folder.file("deck/Image_002.jpg")));
    EXPECT_FALSE(fs::exists(folder.file("deck/Image_003.jpg")));
    const Calls calls = automationCalls();
    // Taken from the end of the list, because the calls before it depend on how far the show came.
    const Calls closing(calls.end() - 3, calls.end());
    EXPECT_EQ(closing, Calls({"Presentation.Close call()", "Enter", "App.Quit call()"}));
    EXPECT_FALSE(input.held);
    // The callback is cleared with the job, so that the show does not hold on to a job that has
    // ended.
    EXPECT_FALSE(show.giveUp);
    EXPECT_TRUE(window.visible);
}

// While the program opens the show, it is told to give up as soon as the user asks.
TEST_F(ExportJobTest, TheEscapeKeyWhileTheShowOpensStopsTheJob) {
    // Runs inside the call that opens the show, while the job is waiting for it. The answer must
    // be no before the key and yes straight after, so it is looked up at each question and not
    // fixed beforehand.
    setup.whileOpening = [this] {
        ASSERT_TRUE(show.giveUp);
        EXPECT_FALSE(show.giveUp());
        input.escaped = true;
        EXPECT_TRUE(show.giveUp());
    };
    prepare();
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EJobStopped& error) {
        EXPECT_STREQ(error.what(),
                     "Stopped before the first slide: The Escape key stopped the job");
    }
    EXPECT_FALSE(fs::exists(folder.file("deck/Image_001.jpg")));
    // Opening is the last office call: no slide was counted and no view was fetched after the user
    // asked for the end.
    EXPECT_EQ(automationCalls().back(),
              "Presentations.Open call(\"" + folder.file("deck.pps") + "\")");
    EXPECT_FALSE(input.held);
    EXPECT_FALSE(show.giveUp);
}

TEST_F(ExportJobTest, KeysAndClicksThatCannotBeKeptFromTheShowEndTheJobBeforeTheOffice) {
    prepare();
    // The fake refuses the grab, which comes after the window is hidden and before the office is
    // looked for; the window must therefore be shown again.
    input.refused = true;
    EXPECT_THROW(runJob(), Exception);
    EXPECT_TRUE(automationCalls().empty());
    EXPECT_TRUE(window.visible);
}

struct CopyCase {
    const char* name;
    bool copied;
};

class ShowCopyTest : public ExportJobTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(ShowCopyTest, OnlyAPptExtensionInAnyCaseIsCopiedToAShowName) {
    prepare();
    // A value from an earlier job, which makes two outcomes visible: a new copy replaces it, and a
    // deck that needs no copy leaves it alone.
    state.ShowCopyFileName = "/earlier/QEL_PPT.pps";
    writeFile(folder.file(GetParam().name), "the presentation");
    dialogs.chosen = folder.file(GetParam().name);
    runJob();
    // The copy lies beside the deck and has a fixed name, whatever the deck is called.
    const std::string copy = folder.file("QEL_PPT.pps");
    if (GetParam().copied) {
        EXPECT_EQ(state.ShowCopyFileName, copy);
        EXPECT_EQ(state.ShowFileName, copy);
        EXPECT_EQ(readFile(copy), "the presentation");
    } else {
        EXPECT_EQ(state.ShowCopyFileName, "/earlier/QEL_PPT.pps");
        EXPECT_EQ(state.ShowFileName, folder.file(GetParam().name));
        EXPECT_FALSE(fs::exists(copy));
    }
    // Index 3 is the Open call, after App.Visible, App.Version and App.Presentations. It must get
    // the copy's path if there is one and the chosen path otherwise.
    EXPECT_EQ(automationCalls()[3], "Presentations.Open call(\"" + state.ShowFileName + "\")");
}

INSTANTIATE_TEST_SUITE_P(Extensions, ShowCopyTest,
                         ::testing::Values(CopyCase{"talk.ppt", true}, CopyCase{"talk.PpT", true},
                                           CopyCase{"talk.pps", false},
                                           CopyCase{"talk.PPS", false}),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The dot is at index 4 because each case begins with "talk".
                             // GoogleTest does not accept a dot in a test name, so "talk.ppt"
                             // becomes "talk_ppt".
                             name[4] = '_';
                             return name;
                         });

class PlantedShowCopyTest : public ExportJobTest,
                            public ::testing::WithParamInterface<const char*> {};

// In a shared folder, someone else may have put something under the copy's name.
TEST_P(PlantedShowCopyTest, IsReplacedAndWhatItPointsToIsNeverTouched) {
    prepare();
    const std::string copy = folder.file("QEL_PPT.pps"), target = folder.file("important.txt");
    writeFile(target, "the victim's file");
    // Mode 0600 differs from the 0644 that a new file gets under the umask set below, so a change
    // of mode made through the link would show as well as a change of content.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    // The parameter is a C string; turning one side into std::string compares the characters and
    // not the addresses. The other kind, a fifo, would block a job that opened it for writing with
    // nobody reading.
    if (GetParam() == std::string("symlink"))
        fs::create_symlink(target, copy);
    else
        ASSERT_EQ(::mkfifo(copy.c_str(), 0666), 0);
    writeFile(folder.file("talk.ppt"), "the presentation");
    dialogs.chosen = folder.file("talk.ppt");
    // The umask belongs to the whole process, so the old value is kept and put back after the job
    // for the tests that follow.
    const mode_t mask = ::umask(022);
    runJob();
    ::umask(mask);
    EXPECT_EQ(readFile(target), "the victim's file");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // symlink_status looks at the name itself; status would follow a link and report the target as
    // a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy)));
    EXPECT_EQ(readFile(copy), "the presentation");
    // The job records its copy under the full path, once.
    ASSERT_EQ(state.showCopies.size(), 1u);
    EXPECT_EQ(state.showCopies.begin()->first, copy);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PlantedShowCopyTest, ::testing::Values("symlink", "fifo"));

// Someone else's uid, for the cases that need another owner: root can give files away.
constexpr uid_t kOtherUser = 65534;

struct FolderCase {
    const char* name;
    bool needsRoot;
    using Plant = std::function<void(const std::string& folderName, const std::string& elsewhere)>;
    // Gets the path of the picture folder and that of an existing second folder. It is a
    // std::function because anotherUsersFolder returns a lambda that carries its mode.
    Plant plant;
    const char* refusal;  // null when the pictures go there
};

// A folder of another user's, with `mode`.
FolderCase::Plant anotherUsersFolder(mode_t mode) {
    // The mode is captured by value because the lambda runs long after this function has returned.
    // It is set in a separate step since the umask would take bits away from it while the folder
    // is created.
    return [mode](const std::string& name, const std::string&) {
        fs::create_directory(name);
        ::chown(name.c_str(), kOtherUser, kOtherUser);
        ::chmod(name.c_str(), mode);
    };
}

class OutputFolderOwnerTest : public ExportJobTest,
                              public ::testing::WithParamInterface<FolderCase> {};

// A folder or link that another user controls would let them read, swap or redirect the
// pictures: it is refused before anything is shown.
TEST_P(OutputFolderOwnerTest, AcceptsOnlyAFolderNoOtherUserControls) {
    // Giving a file to another user needs root, so these cases are skipped for an ordinary user
    // and not counted as failed.
    if (GetParam().needsRoot && ::getuid() != 0) GTEST_SKIP() << "needs root to give files away";
    prepare();
    const std::string outputFolder = folder.file("deck"), elsewhere = folder.file("elsewhere");
    fs::create_directory(elsewhere);
    GetParam().plant(outputFolder, elsewhere);
    // Accepted folders get a full job, down to the third picture; the checks below are for the
    // refused ones.
    if (!GetParam().refusal) {
        runJob();
        EXPECT_TRUE(fs::exists(outputFolder + "/Image_003.jpg"));
        return;
    }
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EFolderNotSafe& error) {
        EXPECT_EQ(error.what(), "The pictures cannot go into " + outputFolder + ": " +
                                    GetParam().refusal + "\nLes images ne peuvent pas aller dans " +
                                    outputFolder);
    }
    // Together with the empty second folder, this shows that the refusal comes before the window
    // is hidden and before anything is written through a link.
    EXPECT_EQ(log->calls, Calls{"show window"});
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, OutputFolderOwnerTest,
    ::testing::Values(
        FolderCase{"OursOpenToAll", false,
                   [](const std::string& name, const std::string&) {
                       // The mode is set afterwards because the umask would narrow it during
                       // creation, and the case needs write permission for all.
                       fs::create_directory(name);
                       ::chmod(name.c_str(), 0777);
                   },
                   nullptr},
        FolderCase{"OurLinkToOurFolder", false,
                   [](const std::string& name, const std::string& elsewhere) {
                       fs::create_directory_symlink(elsewhere, name);
                   },
                   nullptr},
        FolderCase{"AnotherUsersClosedFolder", true, anotherUsersFolder(0755), nullptr},
        FolderCase{"AnotherUsersFolderOpenToOthers", true, anotherUsersFolder(0777),
                   "another user owns it, and others can write to it"},
        FolderCase{"AnotherUsersFolderOpenToItsGroup", true, anotherUsersFolder(02775),
                   "another user owns it, and others can write to it"},
        FolderCase{"OurLinkToAnotherUsersFolder", true,
                   [](const std::string& name, const std::string& elsewhere) {
                       ::chown(elsewhere.c_str(), kOtherUser, kOtherUser);
                       // The link is ours and its target is not, so looking at the owner of the
                       // link alone would let this case through.
                       fs::create_directory_symlink(elsewhere, name);
                   },
                   "it is a link to a folder of another user"},
        FolderCase{"ALinkAnotherUserMade", true,
                   [](const std::string& name, const std::string& elsewhere) {
                       // The reverse case: lchown then changes the owner of the link itself, while
                       // the folder it leads to stays ours.
                       fs::create_directory_symlink(elsewhere, name);
                       ::lchown(name.c_str(), kOtherUser, kOtherUser);
                   },
                   "it is a link that another user made"}),
    [](const auto& info) { return info.param.name; });

// The folder's name swapped for a link while the show runs: the pictures still go into the
// folder that was checked.
TEST_F(ExportJobTest, PicturesGoIntoTheCheckedFolderEvenIfItsNameIsSwapped) {
    const std::string outputFolder = folder.file("deck"), elsewhere = folder.file("elsewhere");
    fs::create_directory(elsewhere);
    // By the time the show opens, the folder has been checked. The rename gives that same folder a
    // new name, and a link to another folder takes the old one.
    setup.whileOpening = [&] {
        fs::rename(outputFolder, folder.file("moved"));
        fs::create_directory_symlink(elsewhere, outputFolder);
    };
    prepare();
    runJob();
    EXPECT_TRUE(fs::is_empty(elsewhere));
    // The third picture lies in the renamed folder, so writing does not look the folder up by name
    // again after the check.
    EXPECT_TRUE(fs::exists(folder.file("moved/Image_003.jpg")));
}

struct CopyMode {
    // The mode of the deck, the umask during the job, and the mode expected of the copy while the
    // office loads it.
    mode_t deck, umask, copy;
};

class ShowCopyModeTest : public ExportJobTest, public ::testing::WithParamInterface<CopyMode> {};

// Nobody who could not read the deck can read its copy, at no moment of the job.
TEST_P(ShowCopyModeTest, IsTheDecksModeLessTheUmaskFromTheStart) {
    const std::string deck = folder.file("private.ppt"), copy = folder.file("QEL_PPT.pps");
    writeFile(deck, "the presentation");
    ASSERT_EQ(::chmod(deck.c_str(), GetParam().deck), 0);
    dialogs.chosen = deck;
    mode_t whileLoading = 0;
    // Looks at the copy during the job, since a mode put right at the end would hide a copy that
    // was readable by more users for a while.
    setup.whileOpening = [&] {
        struct stat info {};
        ASSERT_EQ(::stat(copy.c_str(), &info), 0);
        // Keeps the permission bits and drops the file type, which st_mode holds as well.
        whileLoading = info.st_mode & 07777;
    };
    prepare();
    const mode_t mask = ::umask(GetParam().umask);
    runJob();
    ::umask(mask);
    EXPECT_EQ(whileLoading, GetParam().copy);
}

// The copy gets the deck's read and write bits less the umask: 0664 under 027 gives 0640. Execute
// bits go too, so 0755 under 022 gives 0644 and not 0755. A deck that is read-only, 0400, gives a
// read-only copy.
INSTANTIATE_TEST_SUITE_P(Modes, ShowCopyModeTest,
                         ::testing::Values(CopyMode{0600, 022, 0600}, CopyMode{0644, 022, 0644},
                                           CopyMode{0664, 027, 0640}, CopyMode{0755, 022, 0644},
                                           CopyMode{0400, 022, 0400}));

// Probes by trying to take the lock without waiting. flock ties a lock to the opening of the file,
// so a second opening conflicts even within one process, and closing it gives back a lock the
// probe has just won.
bool folderLockFree(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Two jobs in one folder: the second one's copy waits until the first one's office has read
// its own, so that neither shows the other's deck.
TEST_F(ExportJobTest, ASecondShowCopyInTheFolderWaitsUntilTheOfficeHasLoadedTheFirst) {
    writeFile(folder.file("mine.ppt"), "my presentation");
    writeFile(folder.file("theirs.ppt"), "their presentation");
    dialogs.chosen = folder.file("mine.ppt");
    // Declared outside the hook on purpose: a future from std::async waits in its destructor for
    // its thread. Inside the hook it would wait for the second copy, which itself waits for this
    // job to leave the hook.
    std::future<void> second;
    std::string loaded;
    bool lockedWhileLoading = false;
    ProgramState otherProgram;
    setup.whileOpening = [&] {
        lockedWhileLoading = !folderLockFree(folder.path());
        // Needs a thread of its own, because makeShowCopy waits for the folder while this thread
        // is still inside the first job's Open call.
        second = std::async(std::launch::async, [&] {
            makeShowCopy(folder.file("theirs.ppt"), otherProgram,
                         [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
        });
        // What the office reads while the other job tries: still this job's deck.
        EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        loaded = readFile(folder.file("QEL_PPT.pps"));
    };
    prepare();
    runJob();
    EXPECT_TRUE(lockedWhileLoading);
    EXPECT_EQ(loaded, "my presentation");
    // Bounded, so that a lock which is never released fails the test here; get alone would wait
    // without end.
    ASSERT_EQ(second.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Passes on an exception thrown in the other thread, which would otherwise go unnoticed.
    second.get();
    EXPECT_EQ(readFile(folder.file("QEL_PPT.pps")), "their presentation");
    EXPECT_TRUE(folderLockFree(folder.path()));
}

TEST_F(ExportJobTest, AShowCopyThatCannotBeWrittenEndsTheJobInsteadOfShowingAnOldOne) {
    prepare();
    writeFile(folder.file("talk.ppt"), "the presentation");
    // A folder with something in it stands under the copy's name. Neither removing a file nor
    // renaming one over it can replace such a folder, so the copy must fail.
    fs::create_directories(folder.file("QEL_PPT.pps/in the way"));
    dialogs.chosen = folder.file("talk.ppt");
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EShowCopyError& error) {
        // The message must name the copy, as that is the path the user has to clear.
        EXPECT_NE(std::string(error.what()).find(folder.file("QEL_PPT.pps")), std::string::npos);
    }
    EXPECT_TRUE(automationCalls().empty());
    EXPECT_TRUE(window.visible);
}

// The folder is made, as for any name; the window never hides for a name that is no deck.
struct NotADeck {
    const char* name;
    const char* chosen;
    // Puts the wrong kind of thing under the chosen name, or does nothing for the file that is
    // missing.
    void (*plant)(const std::string& path);
    const char* reason;
};

class NotADeckTest : public ExportJobTest, public ::testing::WithParamInterface<NotADeck> {};

TEST_P(NotADeckTest, EndsWithWhatIsWrongWithTheFileBeforeHidingTheWindow) {
    prepare();
    const std::string chosen = folder.file(GetParam().chosen);
    GetParam().plant(chosen);
    dialogs.chosen = chosen;
    try {
        runJob();
        FAIL() << "no error";
    } catch (const std::exception& error) {
        // The whole text is compared, and it names the chosen path even for a .ppt, whose copy
        // would have had another name.
        EXPECT_EQ(error.what(), "Cannot open " + chosen + ": " + GetParam().reason);
    }
    EXPECT_EQ(log->calls, Calls{"show window"});
    EXPECT_TRUE(automationCalls().empty());
    // The folder made for its pictures went with the job that gave none.
    EXPECT_FALSE(fs::exists(chosen.substr(0, chosen.size() - 4)));
    // For the .ppt cases the check comes before copying, so no copy is left in the folder.
    EXPECT_FALSE(fs::exists(folder.file("QEL_PPT.pps")));
}

// Both extensions appear, so the check is shown to hold with and without a show copy. The fifo
// matters because opening one to read it would wait for a writer.
INSTANTIATE_TEST_SUITE_P(
    Files, NotADeckTest,
    ::testing::Values(
        NotADeck{"Missing", "missing.ppt", [](const std::string&) {}, "the file does not exist"},
        NotADeck{"Fifo", "talk.ppt",
                 [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); },
                 "it is not a regular file"},
        NotADeck{"Folder", "slides.pps",
                 [](const std::string& path) { fs::create_directory(path); },
                 "it is not a regular file"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ExportJobTest, PicturesThatCannotBeWrittenAreReportedAfterTheJob) {
    prepare();
    // The prefix is put in front of the number, which gives "deck/no/such/folder/001.jpg". The job
    // makes the folder "deck" but not the ones below it, so each of the three writes fails.
    window.prefixText = "no/such/folder/";
    try {
        runJob();
        FAIL() << "no error";
    } catch (const EPictureError& error) {
        // The failures are gathered into one error with a count and a path, so one bad picture
        // does not stop the show.
        const std::string message = error.what();
        EXPECT_NE(message.find("3 of 3 pictures could not be written"), std::string::npos);
        EXPECT_NE(message.find(folder.file("deck/no/such/folder/001.jpg")), std::string::npos);
    }
    // The show still ran to its end and the office was closed.
    EXPECT_EQ(automationCalls().back(), "App.Quit call()");
    EXPECT_TRUE(window.visible);
}

}  // namespace
}  // namespace vistrello::testing
