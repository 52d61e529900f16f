// The command line, the decks it names and their folders, the screen's cookie file and the
// progress line: what vistrello-batch decides before any office runs.
#include <gtest/gtest.h>

#include <QStringList>
#include <filesystem>
#include <tuple>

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

// The second argument of parseBatchOptions is the number of jobs when --jobs is not given: 6 in
// the first call, while in the second --jobs=3 wins over 2. The two calls also cover both ways to
// write a value, after a space and after an equals sign.
TEST(BatchOptionsTest, TakesEveryOptionAndDefaultsToTheCores) {
    const BatchOptions options = parseBatchOptions(
        {"--output", "out", "--prefix", "Slide_", "--size", "1280x720", "--overwrite", "--steps",
         "--json", "--quiet", "--timeout", "600", "--max-memory", "1536M", "a.pptx", "talks"},
        6);
    EXPECT_EQ(options.output, "out");
    EXPECT_EQ(options.deck.prefix, "Slide_");
    EXPECT_EQ(options.deck.width, 1280);
    EXPECT_EQ(options.deck.height, 720);
    EXPECT_EQ(options.jobs, 6);
    EXPECT_EQ(options.deck.timeout, 600);
    EXPECT_EQ(options.deck.memory, 1536);
    EXPECT_TRUE(options.deck.overwrite && options.deck.steps && options.json && options.quiet);
    EXPECT_EQ(options.decks, (std::vector<std::string>{"a.pptx", "talks"}));
    const BatchOptions defaults = parseBatchOptions({"--jobs=3", "a.pptx"}, 2);
    EXPECT_EQ(defaults.deck.prefix, "Image_");
    EXPECT_EQ(defaults.jobs, 3);
    // 1080 high, as wide as the slide's shape makes it.
    EXPECT_EQ(defaults.deck.width, 0);
    EXPECT_EQ(defaults.deck.height, 1080);
    EXPECT_EQ(defaults.deck.format, "jpeg");
    EXPECT_EQ(defaults.deck.quality, 100);
    EXPECT_EQ(defaults.deck.slides, "");
    EXPECT_FALSE(defaults.deck.skipHidden);
    EXPECT_FALSE(defaults.output);
    EXPECT_FALSE(defaults.deck.steps);
    EXPECT_EQ(defaults.deck.timeout, 60);
    EXPECT_EQ(defaults.deck.memory, 2048);
    // Memory is kept in MiB. A bare number is MiB already, and G in either case multiplies by
    // 1024: 3g is 3072, and 1024G, the most that is taken, is 1024 * 1024 or 1 << 20.
    for (const auto& [size, mebibytes] :
         {std::pair{"3g", 3072}, std::pair{"256", 256}, std::pair{"1024G", 1 << 20}})
        EXPECT_EQ(parseBatchOptions({"--max-memory", size, "a.pptx"}, 1).deck.memory, mebibytes);
}

// The pictures' form: one side follows the page, the format its quality.
TEST(BatchOptionsTest, TakesThePicturesFormAndChosenSlides) {
    // The values expected in DeckOptions: a side of 0 is left open, to follow the page's shape,
    // and a quality of 0 is how lossless webp is held.
    struct Case {
        QStringList arguments;
        int width, height;
        const char* format;
        int quality;
        const char* slides;
    };
    // The defaults depend on what else is given. The height of 1080 applies when neither side is
    // named, so a width of 160 alone leaves the height at 0. Quality starts at 90 for webp and at
    // 100 for jpeg and png.
    const Case cases[] = {
        {{"--width", "160"}, 160, 0, "jpeg", 100, ""},
        {{"--height", "16"}, 0, 16, "jpeg", 100, ""},
        {{"--width", "640", "--height", "480"}, 640, 480, "jpeg", 100, ""},
        {{"--size", "16x16", "--format", "png"}, 16, 16, "png", 100, ""},
        {{"--format", "webp"}, 0, 1080, "webp", 90, ""},
        {{"--format", "webp", "--quality", "lossless"}, 0, 1080, "webp", 0, ""},
        {{"--quality", "1", "--slides", "1,3-5,9"}, 0, 1080, "jpeg", 1, "1,3-5,9"},
    };
    for (const Case& each : cases) {
        QStringList arguments = each.arguments;
        // Without a deck each case would be refused before its options could be looked at.
        arguments.append("a.ppt");
        const convert::DeckOptions deck = parseBatchOptions(arguments, 1).deck;
        EXPECT_EQ(std::tuple(deck.width, deck.height, deck.format, deck.quality, deck.slides),
                  std::tuple(each.width, each.height, std::string(each.format), each.quality,
                             std::string(each.slides)))
            << each.arguments.join(' ').toStdString();
    }
    EXPECT_TRUE(parseBatchOptions({"--hidden", "skip", "a.ppt"}, 1).deck.skipHidden);
}

TEST(SlideChoiceTest, ARangeIsCutAtTheDecksEndAndWhatIsPastItTold) {
    // The items need not be in order: first() is still 1 and lastOf(5) still 4.
    const convert::SlideChoice some("4,1-2");
    EXPECT_TRUE(some.has(1) && some.has(2) && some.has(4));
    EXPECT_FALSE(some.has(3) || some.has(5));
    EXPECT_EQ(some.lastOf(5), 4);
    EXPECT_EQ(some.first(), 1);
    EXPECT_TRUE(convert::SlideChoice("").has(7));
    EXPECT_EQ(convert::SlideChoice("").lastOf(7), 7);
    EXPECT_EQ(convert::SlideChoice("").pastTheEnd(7), "");
    struct Case {
        const char* chosen;
        int slides;
        int last;
        const char* past;
    };
    // lastOf gives the last chosen slide the deck really has, and pastTheEnd words what was chosen
    // beyond it. "1,4,6-9" of 5 slides ends at 4 and tells of 6-9; "1-3" of 2 is cut to 2 and
    // tells of slide 3. An open range such as "2-" names no end, so nothing of it is told as
    // missing.
    for (const Case& c :
         {Case{"1-3", 5, 3, ""}, Case{"1-3", 2, 2, "slide 3 is past the deck's 2 slides"},
          Case{"1-3", 1, 1, "slides 2-3 are past the deck's 1 slide"}, Case{"2-", 5, 5, ""},
          Case{"2-", 2, 2, ""}, Case{"1,4,6-9", 5, 4, "slides 6-9 are past the deck's 5 slides"},
          Case{"3,7", 5, 3, "slide 7 is past the deck's 5 slides"}}) {
        const convert::SlideChoice choice(c.chosen);
        EXPECT_EQ(choice.lastOf(c.slides), c.last) << c.chosen << " of " << c.slides;
        EXPECT_EQ(choice.pastTheEnd(c.slides), c.past) << c.chosen << " of " << c.slides;
    }
    EXPECT_TRUE(convert::SlideChoice("3-").has(1000000));
    // A choice partly past the end is cut, but one with no slide in the deck makes lastOf throw.
    // The message lists the items with a space after each comma, so "7,9-10" comes back as "7,
    // 9-10".
    for (const auto& [chosen, why] : std::vector<std::pair<const char*, const char*>>{
             {"9", "none of the slides chosen (9) is in the deck's 5 slides"},
             {"6-", "none of the slides chosen (6-) is in the deck's 5 slides"},
             {"7,9-10", "none of the slides chosen (7, 9-10) is in the deck's 5 slides"}}) {
        try {
            convert::SlideChoice(chosen).lastOf(5);
            ADD_FAILURE() << chosen << " of 5 was taken";
        } catch (const EUsage& error) {
            EXPECT_STREQ(error.what(), why);
            EXPECT_EQ(error.kind(), FailureKind::Usage);
        }
    }
}

TEST(SlideChoiceTest, AChoicePastItsBoundsIsRefusedQuotedShort) {
    std::string many;
    // Breaks the limit on items and not the one on length: 1500 numbers with their commas make
    // 6392 bytes, well below 10 kB.
    for (int n = 1; n <= 1500; ++n) many += (n > 1 ? "," : "") + std::to_string(n);
    // A long choice is quoted by its first 79 characters and an ellipsis, which keeps the message
    // readable.
    const std::string cut = many.substr(0, 79) + "\u2026";
    // The other way round: two items, but 10244 bytes, so the length alone is at fault.
    const std::string tooLong = "1-2," + std::string(10 * 1024, '3');
    for (const auto& [chosen, why] : std::vector<std::pair<std::string, std::string>>{
             {many, "invalid slides '" + cut + "': more than the 1000 items a choice may have"},
             {tooLong, "invalid slides '" + tooLong.substr(0, 79) +
                           "\u2026': longer than the 10 "
                           "kB a choice may be"}}) {
        try {
            parseBatchOptions({"--slides", QString::fromStdString(chosen), "a.ppt"}, 1);
            ADD_FAILURE() << "taken";
        } catch (const EUsage& error) {
            EXPECT_EQ(error.what(), why);
        }
    }
}

TEST(BatchOptionsTest, RefusesWhatCannotRunSayingWhy) {
    // Where there is a bound, the value lies just past it, so a limit moved by one shows: 15 and
    // 7681 for a width of 16 to 7680, 4321 for a height up to 4320, 86401 seconds, 255M and 1025G.
    // The messages are compared whole. The prefix with a control character is refused without
    // being quoted, since printing it would send that character to the terminal.
    const std::pair<QStringList, const char*> cases[] = {
        {{}, "no deck given"},
        {{"--size", "15x240", "a.ppt"}, "invalid size '15x240': it goes from 16x16 to 7680x4320"},
        {{"--size", "7681x4320", "a.ppt"},
         "invalid size '7681x4320': it goes from 16x16 to 7680x4320"},
        {{"--width", "15", "a.ppt"}, "invalid width '15': it goes from 16 to 7680"},
        {{"--height", "4321", "a.ppt"}, "invalid height '4321': it goes from 16 to 4320"},
        {{"--width", "a", "a.ppt"}, "invalid width 'a': it goes from 16 to 7680"},
        {{"--size", "640x480", "--width", "640", "a.ppt"},
         "a size, or a width or a height: not both"},
        {{"--format", "gif", "a.ppt"}, "invalid format 'gif': it is jpeg, png or webp"},
        {{"--format", "png", "--quality", "90", "a.ppt"},
         "a quality is for jpeg and webp: png is lossless"},
        {{"--quality", "lossless", "a.ppt"}, "lossless is for webp alone"},
        {{"--quality", "0", "a.ppt"}, "invalid quality '0': it goes from 1 to 100"},
        {{"--format", "webp", "--quality", "101", "a.ppt"},
         "invalid quality '101': it goes from 1 to 100, or is lossless"},
        {{"--slides", "0", "a.ppt"},
         "invalid slides '0': '0' is no slide nor range: slides count from 1, as in 3, 2-5 or 4-"},
        {{"--slides", "5-3", "a.ppt"}, "invalid slides '5-3': '5-3' ends before it begins"},
        {{"--slides", "1,,2", "a.ppt"},
         "invalid slides '1,,2': '' is no slide nor range: slides count from 1, as in 3, 2-5 or "
         "4-"},
        {{"--slides", "", "a.ppt"},
         "invalid slides '': name a slide, a range or a list of them, for instance 1,3-5 or 2- "
         "(to the end)"},
        {{"--hidden", "no", "a.ppt"}, "invalid hidden 'no': it is include or skip"},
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
            parseBatchOptions(arguments, 2);
            ADD_FAILURE() << "accepted: " << arguments.join(' ').toStdString();
        } catch (const EUsage& error) {
            EXPECT_STREQ(error.what(), why);
        }
    }
    EXPECT_TRUE(parseBatchOptions({"--size", "16x16", "a.ppt"}, 1).deck.width == 16);
    // Dots and a trailing space are fine in a prefix and are kept as given; it is the separator
    // that makes "../x_" fail.
    EXPECT_EQ(parseBatchOptions({"--prefix", "..x ", "a.ppt"}, 1).deck.prefix, "..x ");
    // Help is taken with no deck named, though an empty command line is refused for that.
    EXPECT_TRUE(parseBatchOptions({"--help"}, 1).help);
}

TEST(DeckPlanTest, AFolderStandsForItsPresentationsInNameOrder) {
    TemporaryFolder folder;
    for (const char* name : {"b.pptm", "a.PPT", "c.odp", "notes.txt", "d.ppsx", "f.Potx", "g.fodp"})
        writeFile(folder.file(name), "x");
    fs::create_directory(folder.file("e.pps"));  // a folder, not a deck
    // The folder gives its own presentations by extension, in any letter case, and leaves out
    // e.pps, which is a directory. A path named outright is passed on unchecked, even given.pdf,
    // which does not exist: planDecks is where decks are refused.
    EXPECT_EQ(expandDecks({folder.path(), "given.pdf"}),
              (std::vector<FoundDeck>{folder.file("a.PPT"),
                                      folder.file("b.pptm"),
                                      folder.file("c.odp"),
                                      folder.file("d.ppsx"),
                                      folder.file("f.Potx"),
                                      folder.file("g.fodp"),
                                      {"given.pdf"}}));
    // Read through, the folders below come in name order, each deck with its way there.
    fs::create_directories(folder.file("z/y"));
    writeFile(folder.file("z/y/deep.pptx"), "x");
    writeFile(folder.file("e.pps/inner.odp"), "x");
    const auto deep = expandDecks({folder.path()}, true);
    // The six decks of the folder itself, then one from e.pps and one from z/y.
    ASSERT_EQ(deep.size(), 8u);
    EXPECT_EQ(deep[6], (FoundDeck{folder.file("e.pps/inner.odp"), "e.pps"}));
    EXPECT_EQ(deep[7], (FoundDeck{folder.file("z/y/deep.pptx"), "z/y"}));
    // The second part of a FoundDeck is its way below the folder given, and the output repeats it:
    // /pictures, then z/y, then the deck's name without its extension.
    const auto mirrored = planDecks(deep, std::string("/pictures"));
    EXPECT_EQ(mirrored[7].folder, "/pictures/z/y/deep");
    // A folder of no presentation is said, with what it holds.
    TemporaryFolder none;
    for (const char* name : {"notes.txt", "a.pdf", "b.png", "c.md"})
        writeFile(none.file(name), "x");
    fs::create_directory(none.file("sub"));
    // Three names are listed in order and the ellipsis stands for the fourth, notes.txt. The
    // folder below is told in both cases: as one that --recursive would read, or as one already
    // read in vain.
    for (const auto& [recursive, why] : std::vector<std::pair<bool, std::string>>{
             {false, none.path() + " holds no presentation (4 files that are not: a.pdf, b.png, "
                                   "c.md, \u2026; 1 folder, read with --recursive)"},
             {true, none.path() + " holds no presentation (4 files that are not: a.pdf, b.png, "
                                  "c.md, \u2026; 1 folder holding none either)"}}) {
        try {
            expandDecks({none.path()}, recursive);
            ADD_FAILURE() << "taken";
        } catch (const EUsage& error) {
            EXPECT_EQ(error.what(), why);
        }
    }
}

TEST(DeckPlanTest, FoldersFollowTheWindowsRuleAndTwoDecksNeverShareOne) {
    TemporaryFolder folder;
    // A deck by its content, whatever its name says.
    const char* const deck =
        "<?xml version=\"1.0\"?><office:document "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "office:mimetype=\"application/vnd.oasis.opendocument.presentation\"/>";
    // All of these hold the same flat OpenDocument text, so their extensions do not match it;
    // deck.txt must pass on its content, just as notes.pptx below must fail on its own.
    for (const char* name : {"talk.pptx", "talk.ppt", "other.odp", "..pptx", " .pptx", "deck.txt"})
        writeFile(folder.file(name), deck);
    writeFile(folder.file("notes.pptx"), "x");
    // The checks below go by position in this list: 0 and 1 are the two talks, 3 is missing, 5 is
    // a folder, 6 and 7 have names of dots or spaces, 8 is deck.txt.
    const auto plan =
        planDecks({folder.file("talk.pptx"), folder.file("talk.ppt"), folder.file("other.odp"),
                   folder.file("gone.ppt"), folder.file("notes.pptx"), folder.path(),
                   folder.file("..pptx"), folder.file(" .pptx"), folder.file("deck.txt")},
                  std::nullopt);
    ASSERT_EQ(plan.size(), 9u);
    // Two decks the window's rule gives one folder: each its own, with its extension.
    EXPECT_EQ(plan[0].folder, folder.file("talk-pptx"));
    // Without the extension both would be "talk", and the pictures of one deck would mix with
    // those of the other; so both get it, not just the second.
    EXPECT_EQ(plan[1].folder, folder.file("talk-ppt"));
    // Puts a refusal into one text, as kind and reason, so that a single comparison checks both.
    const auto refusal = [&plan](std::size_t deck) {
        const auto& failure = plan[deck].refusal;
        return failure ? std::string(failureKindName(failure->kind)) + ": " + failure->reason
                       : std::string();
    };
    EXPECT_EQ(refusal(0), "");
    EXPECT_EQ(refusal(1), "");
    // The same deck named twice is converted once.
    const auto twice =
        planDecks({folder.file("other.odp"), folder.path() + "/./other.odp"}, std::nullopt);
    EXPECT_EQ(twice[0].folder, folder.file("other"));
    EXPECT_EQ(twice[1].refusal->reason,
              "its folder " + folder.file("other") + " is another deck's of this run");
    EXPECT_EQ(plan[2].folder, folder.file("other"));
    EXPECT_EQ(refusal(3), "deck-missing: it does not exist");
    EXPECT_EQ(refusal(4),
              "not-a-presentation: it is not a presentation: its content is none of PowerPoint "
              "97-2003, PowerPoint 4.0 and 95, PowerPoint 2007 and later (OOXML), OpenDocument "
              "or flat OpenDocument");
    EXPECT_EQ(refusal(8), "");
    // planDecks does not look into folders, which is the work of expandDecks; one that gets here
    // is refused like anything else that is no regular file.
    EXPECT_EQ(refusal(5),
              "not-a-presentation: it is not a regular file (a FIFO, a device or a socket)");
    // Their pictures would go into the folder they are in.
    for (const std::size_t dots : {6u, 7u})
        EXPECT_EQ(refusal(dots),
                  "usage: its name gives its folder no name: it is only dots and "
                  "spaces before its extension");
    const auto elsewhere = planDecks({folder.file("other.odp")}, std::string("/pictures"));
    EXPECT_EQ(elsewhere[0].folder, "/pictures/other");
}

// One wild entry: the server takes it, and every client finds it for any display number.
TEST(PrivateScreenTest, TheCookieFileHasOneEntryForAnyDisplay) {
    const std::string file = convert::authorityFileFor(std::string("0123456789abcdef"));
    // The lengths 8 and 2 are given because these literals hold zero bytes: without them the first
    // string would end after two bytes and the second would be empty.
    const std::string expected = std::string("\xff\xff\0\0\0\0\0\x12", 8) + "MIT-MAGIC-COOKIE-1" +
                                 std::string("\0\x10", 2) + "0123456789abcdef";
    EXPECT_EQ(file, expected);
}

TEST(ProgressTest, ANameIsPrintedWithItsControlCharactersEscaped) {
    // Sent raw, a carriage return or an escape sequence in a file name would be obeyed by the
    // terminal and could wipe or hide the progress line. Here \r, \t and \n become a backslash and
    // their letter, and other control characters a \x with two hex digits.
    EXPECT_EQ(printable("evil\r\x1b[2K1 decks\x1b[8m.pptx"), "evil\\r\\x1b[2K1 decks\\x1b[8m.pptx");
    EXPECT_EQ(printable("a\tb\nc\x7f.odp"), "a\\tb\\nc\\x7f.odp");
    // The bytes of a UTF-8 letter are no control characters and pass unchanged.
    EXPECT_EQ(printable("café.pptx"), "café.pptx");
    // For messages that may span lines: a break inside becomes a space, one at the end is dropped,
    // and the rest is escaped as in printable.
    EXPECT_EQ(oneLine("Cannot create\nthe folder \x1b]0;x\n"),
              "Cannot create the folder \\x1b]0;x");
    // The name is padded to 30 columns after it is escaped: the escaped form has 9 characters, so
    // 21 spaces follow, then the one before the bar. Padding first would shift the bar.
    EXPECT_EQ(Progress::runningLine("a\rb.pptx", 0, 0, 0, 4),
              "a\\rb.pptx" + std::string(21, ' ') + " [    ] 0/0 0.0 slides/s");
}

TEST(ProgressTest, ARunningDeckShowsItsNameBarCountAndRate) {
    // The folder is left out of the name, and the last argument is the bar's width: 5 slides of 10
    // fill half of 10 places.
    EXPECT_EQ(Progress::runningLine("/talks/intro.pptx", 5, 10, 2.5, 10),
              "intro.pptx                     [#####     ] 5/10 2.5 slides/s");
    // Before the number of slides is known the total is 0; the bar must stay empty, with no
    // division by it.
    EXPECT_EQ(Progress::runningLine("a.odp", 0, 0, 0, 4),
              "a.odp                          [    ] 0/0 0.0 slides/s");
    // Counted in seconds instead of slides: 6 of 24 is a quarter, so 2 of the 8 places are filled.
    EXPECT_EQ(Progress::recordingLine("talk.pptx", 6, 24, 8),
              "talk.pptx                      [##      ] 6.0/24.0 s recorded");
}

}  // namespace
}  // namespace vistrello::batch
