// What an office's sandbox lets it reach, run for real through bwrap with a shell in the
// office's place; and the watch on the data it holds.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <thread>

#include "ChildProcess.h"
#include "DataWatch.h"
#include "FakeDesktop.h"
#include "OfficeSandbox.h"

using vistrello::ChildProcess;
using vistrello::ChildSpec;
using vistrello::impress::dataOfTree;
using vistrello::impress::DataWatch;
using vistrello::impress::displayRefusal;
using vistrello::impress::OfficeSandbox;
using vistrello::impress::prepareSandbox;
using vistrello::impress::sandboxed;
using vistrello::impress::sizeText;

namespace fs = std::filesystem;

namespace {

// The shell's exit status in `sandbox`.
int statusIn(const OfficeSandbox& sandbox, const std::string& script) {
    prepareSandbox(sandbox);
    ChildSpec spec;
    // The script travels as one argument, so no second shell takes its quotes and dollar signs
    // apart.
    spec.arguments = sandboxed(sandbox, {"/bin/sh", "-c", script});
    ChildProcess shell(spec);
    // A timeout, a missing status and an end by a signal all give -1, which no exit status can be,
    // so none passes for a 0.
    if (!shell.waitFor(std::chrono::seconds(30))) return -1;
    // The -1 that replaces a missing status doesn't count as a normal exit for WIFEXITED, so it
    // comes out as -1 too.
    const int status = shell.status().value_or(-1);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A folder under /tmp that plays the user's disk: one file of the user's, and beside it the folder
// an office may be given.
class OfficeSandboxTest : public testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to the literal, because mkdtemp writes the final name into
        // it.
        char pattern[] = "/tmp/vistrello-sandbox-test-XXXXXX";
        ASSERT_TRUE(::mkdtemp(pattern));
        root_ = pattern;
        fs::create_directory(root_ / "office");
        // The unnamed stream closes at the end of the statement, so the text is on disk before a
        // sandbox looks for it.
        std::ofstream(root_ / "users-file") << "the user's\n";
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

// Only loopback is listed among its network devices.
constexpr const char* kLoopbackAlone =
    "test \"$(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ')\" = lo";
// Its devices can be used: an office reads random bytes as it starts.
constexpr const char* kDevicesUsable = "test \"$(head -c 16 /dev/urandom | wc -c)\" = 16";

TEST_F(OfficeSandboxTest, OffTheNetworkItSeesTheUsersFilesAsTheyAre) {
    // With no folder named, the office isn't set apart from the user's files; the network is cut
    // all the same.
    const OfficeSandbox sandbox{};
    EXPECT_EQ(statusIn(sandbox, kLoopbackAlone), 0);
    EXPECT_EQ(statusIn(sandbox, kDevicesUsable), 0);
    EXPECT_EQ(statusIn(sandbox, "grep -q \"the user's\" " + (root_ / "users-file").string() +
                                    " && touch " + (root_ / "written").string()),
              0);
    // Looked for from outside: the write went to the real folder, not to a copy inside the
    // sandbox.
    EXPECT_TRUE(fs::exists(root_ / "written"));
}

TEST_F(OfficeSandboxTest, ApartItSeesItsFolderAndNoneOfTheUsersFiles) {
    const OfficeSandbox sandbox{(root_ / "office").string(), {}};
    EXPECT_EQ(statusIn(sandbox, kLoopbackAlone), 0);
    EXPECT_EQ(statusIn(sandbox, kDevicesUsable), 0);
    EXPECT_EQ(statusIn(sandbox, "test ! -e " + (root_ / "users-file").string()), 0);
    // The shell must also start in the sandbox's folder, which has the same path inside as
    // outside.
    EXPECT_EQ(
        statusIn(sandbox, "touch \"$HOME/made\" /tmp/made && test \"$PWD\" = " + sandbox.folder),
        0);
    // Home and /tmp inside are folders of the sandbox outside, so both files turn up there and the
    // real /tmp gets none.
    EXPECT_TRUE(fs::exists(sandbox.home() + "/made"));
    EXPECT_TRUE(fs::exists(sandbox.tmp() + "/made"));
    EXPECT_FALSE(fs::exists("/tmp/made"));
}

TEST(DisplayRefusal, OnlyADisplayOfThisMachineIsReachedOffTheNetwork) {
    // Reached means an empty refusal. "::1:0" starts with a colon as ":0" does but names a host,
    // and localhost counts as the network too.
    const struct {
        const char* display;
        bool reached;
    } cases[] = {
        {":0", true},
        {":1.0", true},
        {"unix:2", true},
        {"/tmp/launch-a/org.x:0", true},
        {"localhost:10.0", false},
        {"desk.example:0", false},
        {"::1:0", false},
    };
    // The socket files of servers :0, :1 and :2; that of :131 listens on TCP alone.
    vistrello::testing::TemporaryFolder sockets;
    // Empty plain files are enough here. The name is X and the display's number without the
    // screen: ":1.0" goes with X1.
    for (const char* name : {"X0", "X1", "X2"})
        vistrello::testing::writeFile(sockets.file(name), "");
    for (const auto& c : cases)
        EXPECT_EQ(displayRefusal(c.display, sockets.path()).empty(), c.reached) << c.display;
    EXPECT_EQ(displayRefusal("localhost:10.0", sockets.path()),
              "the display localhost:10.0 is reached over the network, which the office is kept "
              "off: run Vistrello on a display of this machine");
    // Written like a local display, but there is no X131 in the folder, so the message adds the
    // socket that was missed.
    EXPECT_EQ(displayRefusal(":131", sockets.path()),
              "the display :131 is reached over the network, which the office is kept off: run "
              "Vistrello on a display of this machine (it has no socket " +
                  sockets.path() + "/X131)");
}

TEST(DataWatch, CountsTheProcessesUnderItsRootAndNamesTheLimitItNeared) {
    // A shell whose child holds 300 MiB, and tells when it does.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    ChildSpec spec;
    // The `; true` gives the shell something to do afterwards, so it can't turn itself into
    // python: the memory is then a child's and not the root's.
    spec.arguments = {"/bin/sh", "-c",
                      "python3 -c 'import sys, time; b = bytearray(300 << 20); print(flush=True); "
                      "time.sleep(60)'; true"};
    // The write end becomes the child's standard output, so python's print arrives in the pipe.
    spec.descriptors = {{ready[1], 1}};
    spec.group = ChildSpec::Group::Own;  // ended with its child
    ChildProcess shell(spec);
    ::close(ready[1]);
    char line;
    // Waits until the memory is held. Should python fail, the pipe closes and read returns 0,
    // which ends the test instead of hanging it; for that our own write end had to be closed
    // first.
    ASSERT_EQ(::read(ready[0], &line, 1), 1);
    ::close(ready[0]);
    // The shell alone holds far less, so this passes only if its child is counted.
    EXPECT_GE(dataOfTree(shell.pid()), 300ull << 20);
    {
        DataWatch watch(shell.pid(), 512ull << 20);
        // Time for the watch to look at the processes at least once.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // 300 of 512 MiB is not over the limit, yet near enough to be named; 300 of 1 GiB, below,
        // is not.
        EXPECT_EQ(watch.limitReached(),
                  "LibreOffice needed more memory for it than the 512 MiB it may have");
    }
    DataWatch roomy(shell.pid(), 1ull << 30);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(roomy.limitReached(), std::nullopt);
    EXPECT_EQ(sizeText(2ull << 30), "2 GiB");
    // One and a half GiB is no whole number of them, so it stays in MiB.
    EXPECT_EQ(sizeText(1536ull << 20), "1536 MiB");
}

}  // namespace
