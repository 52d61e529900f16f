/*
 * Checks the text rules that lead from a deck's path to the names of its pictures: the folder is
 * derived from the deck's path, and a picture's name from prefix, slide and, where steps are
 * shown, step. Each rule is a free function called with literal values and compared with an exact
 * string, so the tests share no state and may run in any order. Prefixes are checked apart from
 * the naming, through a function that answers with the reason for a refusal, or with an empty
 * string when the prefix may be used.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "NamingRule.h"

namespace vistrello {
namespace {

// The expected folder is the full path, not just its last part, so a case also shows that the
// directories before the name stay as they were.
struct FolderCase {
    const char* chosen;
    const char* folder;
};

class OutputFolderTest : public ::testing::TestWithParam<FolderCase> {};

// The cut is made in two stages. "deck.pptx" loses "pptx" and leaves "deck.", whose final dot then
// goes; "deck.pps" loses ".pps" and is done at once. "a.ps" is four characters long, so nothing of
// the name is left and the result ends at the slash.
TEST_P(OutputFolderTest, IsTheFolderPlusTheNameLessFourCharacters) {
    EXPECT_EQ(outputFolderFor(GetParam().chosen), GetParam().folder);
}

// The root folder shows how the parts are joined: "/" plus a slash plus "deck" gives "//deck". In
// "abcdé" the last letter takes two bytes, so cutting four bytes would leave "ab" where cutting
// four characters leaves "a".
INSTANTIATE_TEST_SUITE_P(
    Paths, OutputFolderTest,
    ::testing::Values(FolderCase{"/home/ann/Talks/deck.pps", "/home/ann/Talks/deck"},
                      FolderCase{"/home/ann/Talks/deck.PPT", "/home/ann/Talks/deck"},
                      // Exactly four characters go, whatever the extension, then the dots
                      // and spaces that end the name.
                      FolderCase{"/home/ann/deck.pptx", "/home/ann/deck"},
                      FolderCase{"/home/ann/deck.ppsx", "/home/ann/deck"},
                      FolderCase{"/home/ann/deck.odp", "/home/ann/deck"},
                      FolderCase{"/home/ann/v1.0 .ppt", "/home/ann/v1.0"},
                      FolderCase{"/home/ann/to be. . .pps", "/home/ann/to be"},
                      FolderCase{"/home/ann/a.b.c.pptx", "/home/ann/a.b.c"},
                      FolderCase{"/home/ann/... .ppt", "/home/ann/"},
                      FolderCase{"/home/ann/.odp", "/home/ann/"},
                      FolderCase{"/home/ann/a.ps", "/home/ann/"},
                      FolderCase{"/home/ann/.pps", "/home/ann/"}, FolderCase{"/deck.pps", "//deck"},
                      FolderCase{"/home/ann/Mes présentations/été 2026.pps",
                                 "/home/ann/Mes présentations/été 2026"},
                      // Characters, not bytes: an accented last letter is dropped whole.
                      FolderCase{"/t/abcdé", "/t/a"}));

// Only the last part of the path is given here; the test puts the folder and its slash before it.
struct PictureCase {
    const char* prefix;
    int slide;
    const char* name;
};

class ImageFileNameTest : public ::testing::TestWithParam<PictureCase> {};

// Three digits are a minimum and not a fixed width: 7 is padded to "007", while 1000 keeps its
// four digits instead of being cut.
TEST_P(ImageFileNameTest, NumbersHaveAtLeastThreeDigits) {
    EXPECT_EQ(imageFileName("/home/ann/Talks/deck", GetParam().prefix, GetParam().slide),
              std::string("/home/ann/Talks/deck/") + GetParam().name);
}

// The prefix is taken as it is, with no separator added: an empty one leaves "002.jpg", and one
// with spaces and a degree sign keeps them all.
INSTANTIATE_TEST_SUITE_P(Slides, ImageFileNameTest,
                         ::testing::Values(PictureCase{"Image_", 1, "Image_001.jpg"},
                                           PictureCase{"Image_", 7, "Image_007.jpg"},
                                           PictureCase{"Image_", 9, "Image_009.jpg"},
                                           PictureCase{"Image_", 10, "Image_010.jpg"},
                                           PictureCase{"Image_", 42, "Image_042.jpg"},
                                           PictureCase{"Image_", 99, "Image_099.jpg"},
                                           PictureCase{"Image_", 100, "Image_100.jpg"},
                                           PictureCase{"Image_", 123, "Image_123.jpg"},
                                           PictureCase{"Image_", 1000, "Image_1000.jpg"},
                                           PictureCase{"", 2, "002.jpg"},
                                           PictureCase{" Vue n° ", 3, " Vue n° 003.jpg"}));

// Steps count from 0, which is the slide before its first click, while slides count from 1.
struct StepCase {
    int slide;
    int step;
    const char* name;
};

class StepPictureNameTest : public ::testing::TestWithParam<StepCase> {};

// The two numbers are padded apart, so slide 1 at step 100 becomes "001_100" and slide 1000 at
// step 120 becomes "1000_120".
TEST_P(StepPictureNameTest, StepsHaveAtLeastTwoDigitsAfterTheSlidesThree) {
    EXPECT_EQ(pictureName("Image_", GetParam().slide, GetParam().step), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, StepPictureNameTest,
    ::testing::Values(StepCase{3, 0, "Image_003_00.jpg"}, StepCase{3, 1, "Image_003_01.jpg"},
                      StepCase{12, 9, "Image_012_09.jpg"}, StepCase{1, 10, "Image_001_10.jpg"},
                      StepCase{1, 99, "Image_001_99.jpg"}, StepCase{1, 100, "Image_001_100.jpg"},
                      StepCase{1000, 120, "Image_1000_120.jpg"}));

// The slash is added without looking at how the folder ends, which is why "/t/" gives two in a
// row.
TEST(FirstImageNameTest, IsSlideOnesPicture) {
    EXPECT_EQ(firstImageName("/t/deck", "Image_"), "/t/deck/Image_001.jpg");
    EXPECT_EQ(firstImageName("/t/", "Image_"), "/t//Image_001.jpg");
}

TEST(PrefixRuleTest, APrefixIsAPlainNameOfPrintableText) {
    // These three messages leave out the prefix itself, unlike those about slashes and reserved
    // characters, so the character complained of is not repeated in the message.
    const std::string control =
        "invalid prefix: it holds a control character (a tab, a line "
        "break, ...)";
    const std::string turning =
        "invalid prefix: it holds a character that turns the text's direction";
    const std::string invisible =
        "invalid prefix: it holds an invisible character (a joiner, a byte order mark, ...)";
    // The limit is counted in bytes: 200 pass and 201 do not. The case with a NUL gives its length
    // of 3, since the literal alone would end at "a". The last byte sequences are a lone Latin-1
    // letter, an overlong form of the slash and a surrogate, none of them valid UTF-8. Leading
    // dots alone pass, as "..x_" shows.
    const std::pair<std::string, std::string> cases[] = {
        {"Image_", ""},
        {"", ""},
        {"Diapo été 2026 ", ""},
        {"..x_", ""},
        {std::string(200, 'a'), ""},
        {"../x_", "invalid prefix '../x_': it begins a file name, so it holds no '/' or '\\'"},
        {"..\\..\\evil_",
         "invalid prefix '..\\..\\evil_': it begins a file name, so it holds "
         "no '/' or '\\'"},
        {"a\rb", control},
        {"a\tb", control},
        {"a\nb", control},
        {"a\x1b[31m", control},
        {"a\x7f", control},
        {std::string("a\0b", 3), control},
        {"a\u0085b", control},
        {"evil\u202Egpj.exe_", turning},
        {"a\u2066b", turning},
        {"a\u200Fb", turning},
        {"a\u200Db", invisible},
        {"\uFEFFImage_", invisible},
        {"a\u00ADb", invisible},
        {"C:evil",
         "invalid prefix 'C:evil': it begins a file name that every system takes, so "
         "it holds none of :*?\"<>|"},
        {"a*?<>|\"",
         "invalid prefix 'a*?<>|\"': it begins a file name that every system "
         "takes, so it holds none of :*?\"<>|"},
        {"caf\xe9", "invalid prefix: it is not UTF-8 text"},
        {"\xc0\xaf", "invalid prefix: it is not UTF-8 text"},
        {"\xed\xa0\x80", "invalid prefix: it is not UTF-8 text"},
        {std::string(201, 'a'),
         "invalid prefix: it is 201 bytes, more than the 200 a picture's file name leaves it"},
    };
    for (const auto& [prefix, why] : cases) EXPECT_EQ(prefixRefusal(prefix), why) << prefix;
}

}  // namespace
}  // namespace vistrello
