// The private office profile's settings, written before the office starts.
#include <gtest/gtest.h>

#include <filesystem>

#include "DispatchObject.h"
#include "FakeDesktop.h"
#include "ProfileSettings.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;
using impress::ensureProfileSettings;

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int occurrences(const std::string& text, const std::string& part) {
    int count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(ProfileSettingsTest, ANewProfileGetsEverySettingOnceAndKeepsWhatTheOfficeWrote) {
    TemporaryFolder folder;
    // The profile folder does not exist yet; the call has to make it and the user folder inside
    // it.
    ensureProfileSettings(folder.file("profile"));
    const std::string file = folder.file("profile/user/registrymodifications.xcu");
    const std::string first = readFile(file);
    EXPECT_EQ(occurrences(first, "<item "), 4);
    EXPECT_EQ(occurrences(first, "\"BlockUntrustedRefererLinks\" oor:op=\"fuse\"><value>true"), 1);
    // A second call on a complete file must leave it the same to the byte, so it can be run before
    // each start.
    ensureProfileSettings(folder.file("profile"));
    EXPECT_EQ(readFile(file), first);

    // The office rewrites the file with its own items; ours are added back beside them.
    writeFile(file,
              "<?xml version=\"1.0\"?>\n<oor:items>\n<item oor:path=\"/office/own\"><prop "
              "oor:name=\"Kept\"><value>1</value></prop></item>\n</oor:items>\n");
    ensureProfileSettings(folder.file("profile"));
    const std::string merged = readFile(file);
    // The office's one item and our four.
    EXPECT_EQ(occurrences(merged, "<item "), 5);
    EXPECT_NE(merged.find("oor:name=\"Kept\""), std::string::npos);
    // The closing tag and its newline are 13 characters, so the last one found must end the file:
    // items added after it would fall outside the root element.
    EXPECT_EQ(merged.rfind("</oor:items>\n"), merged.size() - 13);
}

struct UnwritableCase {
    const char* name;
    // Puts the obstacle into the profile before the settings are written. A plain function pointer
    // is enough, as the lambdas given below capture nothing.
    void (*plant)(const TemporaryFolder&);
};

class UnwritableSettingsTest : public ::testing::TestWithParam<UnwritableCase> {};

// An office started without our settings could fetch a deck's links from the network.
TEST_P(UnwritableSettingsTest, EndTheStartWithAMessageNamingTheFile) {
    TemporaryFolder folder;
    fs::create_directory(folder.file("profile"));
    GetParam().plant(folder);
    try {
        ensureProfileSettings(folder.file("profile"));
        FAIL() << "no error";
    } catch (const EAutomationError& error) {
        // Searching from position 0 ties the text to the start of the message. What follows the
        // colon is left open, since the reason may differ between the cases.
        EXPECT_EQ(std::string(error.what())
                      .rfind("Cannot write LibreOffice's settings to " +
                                 folder.file("profile/user/"
                                             "registrymodifications.xcu: "),
                             0),
                  0u)
            << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnwritableSettingsTest,
    ::testing::Values(UnwritableCase{"UserFolderIsAFile",
                                     [](const TemporaryFolder& folder) {
                                         writeFile(folder.file("profile/user"), "in the way");
                                     }},
                      UnwritableCase{"SettingsFileIsAFolder",
                                     [](const TemporaryFolder& folder) {
                                         // The settings path itself becomes a folder, and one that
                                         // is not empty: it can neither be opened for writing nor
                                         // be replaced by renaming a file over it.
                                         fs::create_directories(folder.file(
                                             "profile/user/registrymodifications.xcu/inside"));
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vistrello::testing
