// A file written beside its name and put in place whole, or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "FileReplacement.h"
#include "ShowCopy.h"

namespace vistrello {
namespace {

namespace fs = std::filesystem;

// Gives each test a new folder of its own, so a listing of it shows whatever a replacement left
// behind.
class FileReplacementTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so it needs a string it may
        // change.
        std::string pattern = (fs::temp_directory_path() / "vistrello-replace-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }
    // The order of a directory listing is not defined, which does no harm as the tests expect one
    // name at most.
    std::vector<std::string> names() const {
        std::vector<std::string> each;
        for (const auto& entry : fs::directory_iterator(folder_))
            each.push_back(entry.path().filename().string());
        return each;
    }
    // A file that cannot be opened reads as empty text.
    std::string read(const std::string& name) const {
        std::ifstream file(folder_ / name);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    fs::path folder_;
};

TEST_F(FileReplacementTest, TheOldFileStaysUntilTheCommitAndNothingElseIsLeft) {
    // The unnamed stream is closed at the end of this statement, so the old text is on disk before
    // the replacement begins.
    std::ofstream(folder_ / "talk.mp4") << "old";
    {
        FileReplacement file(folder_ / "talk.mp4");
        file.write("new", 3);
        EXPECT_EQ(read("talk.mp4"), "old");
        file.commit();
    }
    EXPECT_EQ(read("talk.mp4"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"talk.mp4"});
    {
        // Leaves its block without a commit, so the destructor must drop what was written and keep
        // the file already in place.
        FileReplacement dropped(folder_ / "talk.mp4");
        dropped.write("lost", 4);
    }
    EXPECT_EQ(read("talk.mp4"), "new");
    EXPECT_EQ(names(), std::vector<std::string>{"talk.mp4"});
}

TEST_F(FileReplacementTest, AWriterKilledBeforeItsCommitLeavesNothing) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child writes half a file, reports one byte through the pipe and sleeps until it is
    // killed. SIGKILL lets no destructor run, so nothing in the child can tidy up.
    if (writer == 0) {
        FileReplacement file(folder_ / "talk.mp4");
        file.write("half", 4);
        (void)!::write(ready[1], "x", 1);
        ::pause();
        ::_exit(0);
    }
    char got = 0;
    // Blocks until the child has written its part, so the kill cannot come before there is
    // something to leave behind.
    ASSERT_EQ(::read(ready[0], &got, 1), 1);
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_F(FileReplacementTest, ACopyOfASparseFileKeepsItsHolesAndEveryByte) {
    const fs::path sparse = folder_ / "x.pptx", copy = folder_ / "copy.pptx";
    {
        std::ofstream file(sparse, std::ios::binary);
        file << "head";
        // Seeking to 64 MiB and writing there leaves a hole from byte 4 up to byte 67108864.
        file.seekp(64 << 20);
        file << "tail";
    }
    // And a file that ends in a hole.
    const fs::path trailing = folder_ / "trailing.pptx", trailingCopy = folder_ / "copy2.pptx";
    std::ofstream(trailing, std::ios::binary) << "only";
    // Growing the file adds no data, so this one has no last byte written to mark its end; a copy
    // that follows only the data would come out at 4 bytes.
    fs::resize_file(trailing, 64 << 20);
    writeShowCopy(sparse.string(), copy.string());
    writeShowCopy(trailing.string(), trailingCopy.string());
    for (const auto& [from, to] : {std::pair{sparse, copy}, std::pair{trailing, trailingCopy}}) {
        struct stat copied {};
        ASSERT_EQ(::stat(to.c_str(), &copied), 0);
        EXPECT_EQ(copied.st_size, static_cast<off_t>(fs::file_size(from)));
        // st_blocks counts units of 512 bytes whatever the file system's block size. A copy with
        // its holes filled would occupy 64 MiB, far above the 1 MiB allowed here.
        EXPECT_LT(copied.st_blocks * 512, 1 << 20) << to;
    }
    const std::string bytes = read("copy.pptx");
    EXPECT_EQ(bytes.substr(0, 4), "head");
    EXPECT_EQ(bytes.substr(64 << 20), "tail");
    // The search starts after "head" and first meets a byte other than zero at the tail, which
    // proves that the whole gap reads as zeros.
    EXPECT_EQ(bytes.find_first_not_of('\0', 4), static_cast<std::size_t>(64 << 20));
    EXPECT_EQ(read("copy2.pptx").substr(0, 4), "only");
}

TEST_F(FileReplacementTest, ALinkOfTheFilesNameIsReplacedNotWrittenThrough) {
    std::ofstream(folder_ / "target") << "kept";
    // The name to be replaced is a link here. Opening it for writing would change the target, so
    // the target's text is checked as well as the name itself.
    fs::create_symlink(folder_ / "target", folder_ / "talk.mp4");
    FileReplacement file(folder_ / "talk.mp4");
    file.write("new", 3);
    file.commit();
    EXPECT_EQ(read("target"), "kept");
    EXPECT_FALSE(fs::is_symlink(folder_ / "talk.mp4"));
    EXPECT_EQ(read("talk.mp4"), "new");
}

}  // namespace
}  // namespace vistrello
