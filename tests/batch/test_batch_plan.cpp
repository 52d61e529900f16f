// The command line, the decks it names and their folders, the screen's cookie file and the
// progress line: what vistrello-batch decides before any office runs.
#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>

#include "BatchOptions.h"
#include "DeckPlan.h"
#include "FakeDesktop.h"
#include "PrivateScreen.h"
#include "Progress.h"

namespace vistrello::batch {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using testing::writeFile;

// The second argument is the number of cores, which becomes the number of jobs when none is given:
// 6 here, since the first command line has no --jobs.
TEST(BatchOptionsTest, TakesEveryOptionAndDefaultsToTheCores) {
    const BatchOptions options = parseBatchOptions(
        {"--output", "out", "--prefix", "Slide_", "--size", "1280x720", "--overwrite", "--steps",
         "--json", "--quiet", "--timeout", "600", "--max-memory", "1536M", "a.pptx", "talks"},
        6);
    EXPECT_EQ(options.output, "out");
    EXPECT_EQ(options.prefix, "Slide_");
    EXPECT_EQ(options.width, 1280);
    EXPECT_EQ(options.height, 720);
    EXPECT_EQ(options.jobs, 6);
    EXPECT_EQ(options.timeout, 600);
    // Memory is kept in MiB, so "1536M" is stored as 1536.
    EXPECT_EQ(options.memory, 1536);
    EXPECT_TRUE(options.overwrite && options.steps && options.json && options.quiet);
    EXPECT_EQ(options.decks, (std::vector<std::string>{"a.pptx", "talks"}));
    // Also shows the form with an equals sign. The explicit 3 wins over the 2 cores.
    const BatchOptions defaults = parseBatchOptions({"--jobs=3", "a.pptx"}, 2);
    EXPECT_EQ(defaults.prefix, "Image_");
    EXPECT_EQ(defaults.jobs, 3);
    EXPECT_EQ(defaults.width, 1920);
    // Left unset rather than empty; the plan then puts each deck's folder beside the deck.
    EXPECT_FALSE(defaults.output);
    EXPECT_FALSE(defaults.steps);
    EXPECT_EQ(defaults.timeout, 60);
    EXPECT_EQ(defaults.memory, 2048);
    // The suffix may be in either case and no suffix means MiB: 3g is 3 * 1024 = 3072. The largest
    // size accepted, 1024G, is 1024 * 1024 = 1 << 20.
    for (const auto& [size, mebibytes] :
         {std::pair{"3g", 3072}, std::pair{"256", 256}, std::pair{"1024G", 1 << 20}})
        EXPECT_EQ(parseBatchOptions({"--max-memory", size, "a.pptx"}, 1).memory, mebibytes);
}

TEST(BatchOptionsTest, RefusesWhatCannotRunSayingWhy) {
    // The whole message is compared, so a change of wording must be made here too. Several values
    // sit one step outside their range, such as 319, 7681, 86401 and 255M.
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "no deck given"},
        {{"--size", "319x240", "a.ppt"},
         "invalid size '319x240': it goes from 320x240 to 7680x4320"},
        {{"--size", "7681x4320", "a.ppt"},
         "invalid size '7681x4320': it goes from 320x240 to 7680x4320"},
        {{"--size", "big", "a.ppt"},
         "invalid size 'big': it is WIDTHxHEIGHT, for instance 1920x1080"},
        {{"--jobs", "-1", "a.ppt"}, "invalid number of jobs '-1'"},
        {{"--jobs", "x", "a.ppt"}, "invalid number of jobs 'x'"},
        {{"--colour", "a.ppt"}, "Unknown option 'colour'."},
        {{"--timeout", "0", "a.ppt"}, "invalid timeout '0'"},
        {{"--timeout", "86401", "a.ppt"}, "invalid timeout '86401': it is at most 86400 seconds"},
        {{"--max-memory", "255M", "a.ppt"},
         "invalid memory size '255M': it is MiB, or a number and M or G, from 256M to 1024G"},
        {{"--max-memory", "2T", "a.ppt"},
         "invalid memory size '2T': it is MiB, or a number and M or G, from 256M to 1024G"},
        {{"--max-memory", "1025G", "a.ppt"},
         "invalid memory size '1025G': it is MiB, or a number and M or G, from 256M to 1024G"},
        // A prefix that would put pictures outside the deck's folder, or break their names.
        {{"--prefix", "../x_", "a.ppt"},
         "invalid prefix '../x_': it begins a file name, so it holds no '/' or '\\'"},
        {{"--prefix", "a\rb", "a.ppt"},
         "invalid prefix: it holds a control character (a tab, a line break, ...)"},
    };
    for (const auto& [arguments, why] : cases) {
        try {
            // A bad command line must throw EUsage; any other exception escapes the loop and fails
            // the test.
            parseBatchOptions(arguments, 2);
            ADD_FAILURE() << "accepted: " << arguments.join(' ').toStdString();
        } catch (const EUsage& error) {
            EXPECT_STREQ(error.what(), why);
        }
    }
    // The counterpart of the refusals: the lowest size is itself allowed, a prefix may start with
    // dots or end in a space as long as it holds no slash, and --help is accepted without a deck,
    // which is otherwise an error.
    EXPECT_TRUE(parseBatchOptions({"--size", "320x240", "a.ppt"}, 1).width == 320);
    EXPECT_EQ(parseBatchOptions({"--prefix", "..x ", "a.ppt"}, 1).prefix, "..x ");
    EXPECT_TRUE(parseBatchOptions({"--help"}, 1).help);
}

TEST(DeckPlanTest, AFolderStandsForItsPresentationsInNameOrder) {
    TemporaryFolder folder;
    for (const char* name : {"b.pptx", "a.PPT", "c.odp", "notes.txt", "d.ppsx"})
        writeFile(folder.file(name), "x");
    fs::create_directory(folder.file("e.pps"));  // a folder, not a deck
    // A folder is replaced in place by its sorted presentations, with the extension matched in any
    // letter case. An argument that is not a folder passes through unchecked, even "given.pdf";
    // refusing it is left to planDecks.
    EXPECT_EQ(expandDecks({folder.path(), "given.pdf"}),
              (std::vector<std::string>{folder.file("a.PPT"), folder.file("b.pptx"),
                                        folder.file("c.odp"), folder.file("d.ppsx"), "given.pdf"}));
}

TEST(DeckPlanTest, FoldersFollowTheWindowsRuleAndTwoDecksNeverShareOne) {
    TemporaryFolder folder;
    // The folder is the deck's name without its extension, so the two talks compete for one
    // folder. "..pptx" leaves only a dot and " .pptx" only a space, neither of which can name a
    // folder.
    for (const char* name : {"talk.pptx", "talk.ppt", "other.odp", "notes.txt", "..pptx", " .pptx"})
        writeFile(folder.file(name), "x");
    // Decks are taken in the order given: the first talk gets the folder and the second is
    // refused. A folder passed straight to this function is not expanded, so it is refused as not
    // being a regular file.
    const auto plan =
        planDecks({folder.file("talk.pptx"), folder.file("talk.ppt"), folder.file("other.odp"),
                   folder.file("gone.ppt"), folder.file("notes.txt"), folder.path(),
                   folder.file("..pptx"), folder.file(" .pptx")},
                  std::nullopt);
    // A refused deck keeps its place in the plan, so index n is still the nth argument. The
    // assertion protects the indexing below.
    ASSERT_EQ(plan.size(), 8u);
    EXPECT_EQ(plan[0].folder, folder.file("talk"));
    // Joins the kind and the reason into one string to compare, and gives an empty string for a
    // deck that was accepted.
    const auto refusal = [&plan](std::size_t deck) {
        const auto& failure = plan[deck].refusal;
        return failure ? std::string(failureKindName(failure->kind)) + ": " + failure->reason
                       : std::string();
    };
    EXPECT_EQ(refusal(0), "");
    EXPECT_EQ(refusal(1),
              "folder-taken: its folder " + folder.file("talk") + " is another deck's of this run");
    EXPECT_EQ(plan[2].folder, folder.file("other"));
    EXPECT_EQ(refusal(3), "deck-missing: it does not exist");
    EXPECT_EQ(refusal(4),
              "not-a-presentation: it is not a presentation (.ppt, .pps, .pptx, .ppsx, .odp)");
    EXPECT_EQ(refusal(5),
              "not-a-presentation: it is not a regular file (a FIFO, a device or a socket)");
    // Their pictures would go into the folder they are in.
    for (const std::size_t dots : {6u, 7u})
        EXPECT_EQ(refusal(dots),
                  "usage: its name gives its folder no name: it is only dots and "
                  "spaces before its extension");
    // A given output folder replaces the deck's own parent, and the last part of the path is still
    // made from the deck's name.
    const auto elsewhere = planDecks({folder.file("other.odp")}, std::string("/pictures"));
    EXPECT_EQ(elsewhere[0].folder, "/pictures/other");
}

// One wild entry: the server takes it, and every client finds it for any display number.
TEST(PrivateScreenTest, TheCookieFileHasOneEntryForAnyDisplay) {
    const std::string file = convert::authorityFileFor(std::string("0123456789abcdef"));
    // The explicit lengths 8 and 2 are needed because the literals contain zero bytes, at which a
    // plain string constructor would stop. 0x12 is 18, the length of the name that follows, and
    // 0x10 is 16, the length of the cookie.
    const std::string expected = std::string("\xff\xff\0\0\0\0\0\x12", 8) + "MIT-MAGIC-COOKIE-1" +
                                 std::string("\0\x10", 2) + "0123456789abcdef";
    EXPECT_EQ(file, expected);
}

TEST(ProgressTest, ARunningDeckShowsItsNameBarCountAndRate) {
    // The last argument is the width of the bar: 5 of 10 slides fill 5 of its 10 cells. Only the
    // file name is shown, padded so that the bars line up.
    EXPECT_EQ(Progress::runningLine("/talks/intro.pptx", 5, 10, 2.5, 10),
              "intro.pptx                     [#####     ] 5/10 2.5 slides/s");
    // With the total still 0 there is no fraction to compute, so the bar must stay empty instead
    // of dividing by zero.
    EXPECT_EQ(Progress::runningLine("a.odp", 0, 0, 0, 4),
              "a.odp                          [    ] 0/0 0.0 slides/s");
}

}  // namespace
}  // namespace vistrello::batch
