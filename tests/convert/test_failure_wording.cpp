// Each kind of failure as each program words it: the window's error box keeps its texts, and
// vistrello-batch prints one line after the deck's name, with the kind in its JSON. Both
// learn what failed from the kind the failure carries, never from a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "DeckJob.h"
#include "ExportJob.h"
#include "FakeDesktop.h"
#include "FakeJobDesk.h"
#include "Progress.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;

// Makes one deck fail in the same way in two programs and compares how each words it. A Wording
// says what is to go wrong (a call of the fake office, a copy of the screen, or the folder), and
// gives the kind and the two texts expected. windowFailure() runs the window's job and catches its
// exception; batchFailure() runs convertDeck() and lets batch::Progress print the outcome into
// memory. Both work on the same deck and folder of pictures, laid out by prepare(), which has to
// come first.
struct Wording {
    const char* name;
    FakePowerPointSetup setup;
    std::string deck;  // in the temporary folder
    // 0 leaves the screen sound. The ShowLost case sets 2, and both programs then stop at slide 2.
    int screenFailsAtCopy = 0;
    const char* inTheWay = nullptr;  // a folder with the name of this picture
    FailureKind kind;
    std::string window;  // the error box's text, {} standing for the folder
    std::string batch;   // the line after "vistrello-batch: <deck>: "
};

// A deck by its content, whatever its name; the fake office reads no more of it.
const char* const kFlatDeck =
    "<?xml version=\"1.0\"?><office:document "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"/>";

// Replaces each {} and not just the first: the window's text for PictureUnwritable names the
// folder twice.
std::string withFolder(std::string text, const std::string& folder) {
    for (auto at = text.find("{}"); at != std::string::npos; at = text.find("{}", at))
        text.replace(at, 2, folder);
    return text;
}

class FailureWordingTest : public ::testing::TestWithParam<Wording> {
protected:
    // The test framework makes a new fixture for each case, so no case sees the files of another.
    TemporaryFolder folder;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

    std::string deckPath() const { return folder.file(GetParam().deck); }
    // The deck's path without its last four characters: "talk.pps" gives "talk". Each deck in the
    // cases ends in ".pps"; a longer ending would leave a piece of it in the folder's name.
    std::string pictures() const {
        const std::string deck = deckPath();
        return deck.substr(0, deck.size() - 4);
    }
    void prepare() const {
        // For "gone/talk.pps" the parent folder does not exist and is not made, so no deck is
        // written and the pictures' folder cannot be created. That is the FolderUnusable case.
        if (fs::exists(fs::path(deckPath()).parent_path())) writeFile(deckPath(), kFlatDeck);
        // A folder takes the name of a picture, such as "talk/Image_002.jpg", so the picture
        // cannot be written there: "Is a directory".
        if (GetParam().inTheWay) fs::create_directories(pictures() + "/" + GetParam().inTheWay);
    }

    // The window's job: the error box's text and the failure's kind.
    std::pair<std::string, FailureKind> windowFailure() {
        ClassRegistry registry;
        FakeJobDesk desk;
        registerFakePowerPoint(registry, GetParam().setup, desk.log);
        desk.screen.failsAtCopy = GetParam().screenFailsAtCopy;
        desk.dialogs.chosen = deckPath();
        // The window's job tells its failure by an exception; the text is copied out of it before
        // it goes.
        try {
            desk.runJobWith(registry);
        } catch (const Exception& error) {
            return {error.what(), error.kind()};
        }
        // Reached only if nothing failed. No case expects the text "no error", so the test then
        // fails on the text, whatever the kind.
        return {"no error", FailureKind::Failed};
    }

    // The window's pictures are there already.
    static convert::DeckOptions overwriting() {
        convert::DeckOptions options;
        options.overwrite = true;
        return options;
    }

    // A converter's job, as vistrello-batch reports it.
    std::pair<std::string, FailureKind> batchFailure() {
        convert::ConverterServices services;
        registerFakePowerPoint(services.registry, GetParam().setup, log);
        services.show = std::make_shared<FakeShowSync>();
        services.keyboard = std::make_unique<RecordingKeyboard>(log);
        auto screen =
            std::make_unique<FakeScreen>(log, QSize(32, 18), std::vector<QColor>{Qt::red});
        // Has to be set before the move below, which leaves this pointer empty.
        screen->failsAtCopy = GetParam().screenFailsAtCopy;
        services.screen = std::move(screen);
        fs::create_directory(folder.file("converter"));
        const convert::ConverterFolder own(folder.file("converter"));
        const convert::DeckOutcome outcome = convert::convertDeck(
            services, {deckPath(), pictures(), overwriting(), deckPath(), pictures()},
            {[](const convert::DeckOutcome&, const std::string&) {},
             [](const convert::Pictured&) {}, [](const convert::Recorded&) {},
             [](const convert::Recording&) {}},
            own);
        // Unlike the window's job, convertDeck() hands its failure back in the outcome, and none
        // there means the deck was converted.
        if (!outcome.failure) return {"no error", FailureKind::Failed};
        // open_memstream() gives a file that grows in memory. The text and its size can be relied
        // on only after a flush or fclose(), so the file is closed before the line is built, and
        // the buffer is ours to free.
        char* text = nullptr;
        std::size_t size = 0;
        std::FILE* out = ::open_memstream(&text, &size);
        batch::Progress(out, false, false)
            .ended({deckPath(), pictures(), 0, 0, 0, outcome.failure, 0, "jpeg", "", {}, {}, {}});
        std::fclose(out);
        std::string line(text, size);
        std::free(text);
        return {line, outcome.failure->kind};
    }
};

// The window goes first and may leave pictures behind, so the batch run that follows is told to
// overwrite them. Both must report the same kind, however different their words.
TEST_P(FailureWordingTest, EachProgramWordsTheKindItsOwnWay) {
    prepare();
    const auto [window, windowKind] = windowFailure();
    EXPECT_EQ(window, withFolder(GetParam().window, pictures()));
    EXPECT_EQ(windowKind, GetParam().kind) << failureKindName(windowKind);
    const auto [batch, batchKind] = batchFailure();
    // The whole output is compared, so it must be a single line, with the deck's path before the
    // reason and nothing after the line break.
    EXPECT_EQ(batch, "vistrello-batch: " + deckPath() + ": " +
                         withFolder(GetParam().batch, pictures()) + "\n");
    EXPECT_EQ(batchKind, GetParam().kind) << failureKindName(batchKind);
}

// Makes the named call of the fake office fail. With a reason, the batch line prints it and the
// window keeps the text of the call, as for Password. With none, the batch line falls back on the
// call's text: "at slide 2 of 3: View.Next call() failed".
FakePowerPointSetup failing(const char* call, FailureKind kind, const char* reason = "") {
    FakePowerPointSetup setup;
    setup.failingCall = call;
    setup.failingKind = kind;
    setup.failingReason = reason;
    return setup;
}

// Fails as the office is created, before there is any call that could fail.
FakePowerPointSetup notStarting() {
    FakePowerPointSetup setup;
    setup.createFails = true;
    return setup;
}

// The values go by position, in the order of Wording's fields. Failures in mid-show are set at
// slide 2 of 3, so the texts also prove that the slide is counted rightly.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureWordingTest,
    ::testing::Values(
        Wording{
            "Password",
            failing("Presentations.Open", FailureKind::Password, "it is protected by a password"),
            "talk.pps", 0, nullptr, FailureKind::Password,
            "Presentations.Open call(\"{}.pps\") failed", "it is protected by a password"},
        Wording{"OfficeUnavailable", notStarting(), "talk.pps", 0, nullptr,
                FailureKind::OfficeUnavailable, "The fake presentation program cannot start",
                "The fake presentation program cannot start"},
        Wording{"OfficeFrozenMidShow", failing("View.Next", FailureKind::OfficeFrozen), "talk.pps",
                0, nullptr, FailureKind::OfficeFrozen,
                "Stopped at slide 2 of 3: View.Next call() failed",
                "at slide 2 of 3: View.Next call() failed"},
        Wording{"ShowLost",
                {},
                "talk.pps",
                2,
                nullptr,
                FailureKind::ShowLost,
                "Stopped at slide 2 of 3: the X server refused",
                "at slide 2 of 3: the X server refused"},
        Wording{"FolderUnusable",
                {},
                "gone/talk.pps",
                0,
                nullptr,
                FailureKind::FolderUnusable,
                "Cannot create directory \nImpossible de créer le répertoire\n{}: No such file or "
                "directory",
                "cannot create its folder {}: No such file or directory"},
        // The window writes the others and tells at the end; a converter stops there.
        Wording{"PictureUnwritable",
                {},
                "talk.pps",
                0,
                "Image_002.jpg",
                FailureKind::PictureUnwritable,
                "1 of 3 pictures could not be written. The first: {}/Image_002.jpg\nCannot write "
                "{}/Image_002.jpg: Is a directory\n1 des 3 images n'ont pas pu être écrites",
                "at slide 2 of 3: Cannot write {}/Image_002.jpg: Is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrello::testing
