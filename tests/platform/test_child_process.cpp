// The one helper that starts programs: exactly what it is given reaches the program, a
// program that cannot start says why, and nothing it started outlives its owner.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "ChildProcess.h"
#include "FakeDesktop.h"

namespace vistrello::testing {
namespace {

using namespace std::chrono_literals;

// Signal 0 delivers nothing and only asks whether the process exists. One that has ended but was
// not yet waited for still counts as alive.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Waits, bounded, for a file the child writes.
std::string readWhenThere(const std::string& path) {
    // At most 500 tries 10 ms apart, about five seconds; after that the answer is empty.
    for (int i = 0; i < 500; ++i) {
        std::ifstream file(path);
        const std::string text{std::istreambuf_iterator<char>(file), {}};
        // The final newline tells that the line is complete, as the file may be seen when it is
        // created but not yet filled.
        if (!text.empty() && text.back() == '\n') return text;
        std::this_thread::sleep_for(10ms);
    }
    return {};
}

TEST(ChildProcessTest, TheProgramGetsItsArgumentsEnvironmentAndDescriptorsAndNothingElse) {
    TemporaryFolder folder;
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);  // not close-on-exec: only what is given may reach the child
    ::setenv("VISTRELLO_TEST_GONE", "ours", 1);
    ChildSpec spec;
    // The second "sh" becomes $0 and the last argument $1, which no shell splits or expands on its
    // way. The form with "-unset" prints that word only when the variable is absent, so an empty
    // one would be noticed too.
    spec.arguments = {"sh", "-c",
                      "printf '%s|%s|%s|%s\\n' \"$1\" \"$VISTRELLO_TEST_SET\" "
                      "\"${VISTRELLO_TEST_GONE-unset}\" \"$(ls /proc/self/fd | wc -l)\" >&3",
                      "sh", "one argument; with $(spaces)"};
    spec.setEnvironment = {"VISTRELLO_TEST_SET=given"};
    spec.unsetEnvironment = {"VISTRELLO_TEST_GONE"};
    // Our end of the pipe on the left, the number the child sees it under on the right.
    spec.descriptors = {{pipe[1], 3}};
    ChildProcess child(spec);
    ::close(pipe[1]);
    char buffer[256] = {};
    std::string heard;
    // Reads until end of file, which comes only once no process holds the writing end. That is why
    // our own copy is closed before this loop.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
        heard.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe[0]);
    // 0, 1, 2, 3, and the one ls reads its folder through.
    EXPECT_EQ(heard, "one argument; with $(spaces)|given|unset|5\n");
    EXPECT_TRUE(child.waitFor(10s));
    // Stops the test here when there is no status, since the next line dereferences it.
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFEXITED(*child.status()) && WEXITSTATUS(*child.status()) == 0);
    ::unsetenv("VISTRELLO_TEST_GONE");
}

TEST(ChildProcessTest, AProgramThatCannotStartSaysWhy) {
    TemporaryFolder folder;
    // A plain text file without the execute bit: it exists, so the reason must differ from that of
    // a missing program.
    const std::string notAProgram = folder.file("notes.txt");
    writeFile(notAProgram, "no program");
    for (const auto& [program, why] :
         {std::pair<std::string, std::string>{"vistrello-no-such-program",
                                              "No such file or directory"},
          std::pair<std::string, std::string>{notAProgram, "Permission denied"}}) {
        try {
            ChildSpec spec;
            spec.arguments = {program};
            // The failure to start is reported by the constructor itself, not later through an
            // exit status.
            ChildProcess child(spec);
            FAIL() << program << " started";
        } catch (const EChildStart& error) {
            EXPECT_EQ(error.what(), std::string("cannot start ") + program + ": " + why);
            EXPECT_EQ(error.kind(), FailureKind::OfficeUnavailable);
        }
    }
}

TEST(ChildProcessTest, StopEndsItsWholeGroupAndOneThatIgnoresTermIsKilledInTime) {
    TemporaryFolder folder;
    ChildSpec spec;
    // A helper of its own in its group, and deaf to SIGTERM itself.
    spec.arguments = {"sh", "-c",
                      "trap '' TERM; sleep 300 & echo $! > " + folder.file("helper") +
                          "; while :; do sleep 1; done"};
    // Makes the child the leader of a new group, so the group's number is the child's pid and the
    // helper, started by the child, belongs to it.
    spec.group = ChildSpec::Group::Own;
    ChildProcess child(spec);
    // The script sets its trap before it writes this file, so once the number can be read the
    // child is already deaf to SIGTERM. The helper inherits that, as ignored signals stay ignored
    // in new programs.
    const pid_t helper = std::stoi(readWhenThere(folder.file("helper")));
    EXPECT_EQ(::getpgid(child.pid()), child.pid());
    EXPECT_EQ(::getpgid(helper), child.pid());
    const auto start = std::chrono::steady_clock::now();
    // The child has 300 ms to obey; the limit of five seconds leaves room for a slow machine and
    // still catches a stop that waits for the sleep of 300.
    child.stop(300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_FALSE(child.running());
    ASSERT_TRUE(child.status());
    EXPECT_TRUE(WIFSIGNALED(*child.status()) && WTERMSIG(*child.status()) == SIGKILL);
    // The helper is no child of this process and cannot be waited for here, so its disappearance
    // is polled for up to two seconds.
    for (int i = 0; i < 200 && alive(helper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(helper));
}

TEST(ChildProcessTest, TheOwnerEndsItsChildAndAMovedOneIsEndedOnce) {
    // Kept outside the block, because both owners are gone by the time it is checked.
    pid_t pid = -1;
    {
        ChildSpec spec;
        spec.arguments = {"sleep", "300"};
        ChildProcess first(spec);
        pid = first.pid();
        // The move leaves the first owner empty. Both destructors run at the end of the block, but
        // only the second still has a process to end.
        ChildProcess second = std::move(first);
        EXPECT_FALSE(first);
        EXPECT_EQ(second.pid(), pid);
        EXPECT_TRUE(second.running());
    }
    // Holds only if the child was also waited for, since an ended child that nobody reaped would
    // still answer.
    EXPECT_FALSE(alive(pid));
}

TEST(ChildProcessTest, OneReapedByAnotherIsEndedAndNeverSignalledAgain) {
    ChildSpec spec;
    spec.arguments = {"true"};
    ChildProcess child(spec);
    int status = 0;
    // The test takes the exit status itself, so the owner finds no child left to wait for and has
    // to treat that as ended.
    ASSERT_EQ(::waitpid(child.pid(), &status, 0), child.pid());
    // Its number is free for any process now: none may get its signal.
    EXPECT_FALSE(child.running());
    EXPECT_TRUE(child.status());
    EXPECT_TRUE(child.waitFor(std::chrono::seconds(1)));
}

}  // namespace
}  // namespace vistrello::testing
