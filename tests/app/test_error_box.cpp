/*
 * Checks the two text helpers of the error box: how a message gets its closing full stop, and how
 * a program's path becomes a title.
 */
#include <gtest/gtest.h>

#include "ErrorBox.h"

namespace vistrello {
namespace {

struct TextCase {
    std::string message;
    std::string shown;
};

class ErrorBoxTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorBoxTextTest, AppendsAFullStopAfterBytesAboveTheFullStop) {
    EXPECT_EQ(errorBoxText(GetParam().message), GetParam().shown);
}

// The last byte decides: "?", "/", ":" and digits lie above "." and get one added, while "!", ",",
// "-", blanks and line breaks lie below and stay, as does an empty message.
INSTANTIATE_TEST_SUITE_P(
    Messages, ErrorBoxTextTest,
    ::testing::Values(TextCase{"", ""}, TextCase{"Done.", "Done."}, TextCase{"Why?", "Why?."},
                      TextCase{"a/", "a/."}, TextCase{"ratio:", "ratio:."},
                      TextCase{"code 7", "code 7."}, TextCase{"line\n", "line\n"},
                      TextCase{"blank ", "blank "}, TextCase{"bang!", "bang!"},
                      TextCase{"dash-", "dash-"}, TextCase{"comma,", "comma,"},
                      // The last byte of "é" in UTF-8 is above the full stop.
                      TextCase{"Cannot create directory \nImpossible de créer le répertoire",
                               "Cannot create directory \nImpossible de créer le répertoire."}));

// The folder and everything from the first dot are dropped, so "VISTRELLO.bin.old" gives
// "Vistrello"; a small first letter is not raised.
TEST(ApplicationTitleTest, KeepsTheFirstCharacterAndLowersTheRest) {
    EXPECT_EQ(applicationTitle("/usr/local/bin/Vistrello"), "Vistrello");
    EXPECT_EQ(applicationTitle("/opt/VISTRELLO.bin.old"), "Vistrello");
    EXPECT_EQ(applicationTitle("vistrello"), "vistrello");
}

}  // namespace
}  // namespace vistrello
