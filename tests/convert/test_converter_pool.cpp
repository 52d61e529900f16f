// The converters as any front end drives them: each deck with its own options, one converter
// handed decks of two sizes in turn, the real office behind it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ConverterPool.h"
#include "FakeDesktop.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;

// Runs a ConverterPool over a few decks and compares what it reports with what is expected. The
// first test uses the real vistrello-batch; the others write shell scripts that speak the same
// messages: they print an encoded Ready, read a line for each deck and print encoded reports.
// Decks come from a plain list or from a DeckSource, and the reports land in the lists of Heard,
// in the order they are told. Scripts that count their starts add a line to the file "starts". The
// last argument of run() is a descriptor that stops the pool once a byte arrives.
struct Heard : convert::ConversionSink {
    void started(std::size_t, int converter) override { converters.push_back(converter); }
    void counted(std::size_t, int, const convert::Counted& count) override {
        slides.push_back(count.slides);
    }
    void pictured(std::size_t, int, const convert::Pictured& picture) override {
        files.push_back(picture.file);
    }
    // Success leaves the bare number and a failure adds its reason: "0" for the first deck done,
    // "1: it was withdrawn" for a second one that was not.
    void ended(std::size_t deck, const std::optional<convert::Failure>& failure) override {
        ends.push_back(std::to_string(deck) + (failure ? ": " + failure->reason : ""));
    }
    std::vector<int> converters, slides;
    std::vector<std::string> files, ends;
};

// The same deck goes twice through a pool of one converter. Both must be done by converter 0, so
// nothing of the first deck's size or prefix may stay behind for the second.
TEST(ConverterPoolTest, OneConverterTakesEachDecksOwnSizeAndPrefix) {
    TemporaryFolder folder;
    const std::string deck = folder.file("talk.pptx");
    // Makes a deck of two slides, the 2 at the end of the command; the counts below follow from
    // it. Without the deck nothing else can be checked, so the test stops here.
    ASSERT_EQ(std::system(("python3 " VISTRELLO_DECK_MAKER " " + deck + " 2").c_str()), 0);
    convert::DeckOptions wide, small;
    wide.width = 1280;
    wide.height = 720;
    wide.prefix = "wide_";
    small.width = 640;
    small.height = 480;
    small.prefix = "small_";
    const std::vector<convert::ConvertDeck> decks{
        {deck, folder.file("wide"), wide, deck, folder.file("wide")},
        {deck, folder.file("small"), small, deck, folder.file("small")}};
    // Nothing is written to this pipe, so the pool is never told to stop. Its write end stays open
    // until run() returns, because closing it would make the read end report an end of file.
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    Heard heard;
    EXPECT_TRUE(convert::ConverterPool(VISTRELLO_BATCH, 1).run(decks, heard, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    EXPECT_EQ(heard.ends, (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(heard.converters, (std::vector<int>{0, 0}));
    EXPECT_EQ(heard.slides, (std::vector<int>{2, 2}));
    ASSERT_EQ(heard.files.size(), 4u);
    // The size comes from the picture on the disk, not from the report. A file that is missing or
    // cannot be read gives a null QImage of size 0x0, which fails here too.
    for (const auto& [file, size] :
         {std::pair{folder.file("wide/wide_001.jpg"), QSize(1280, 720)},
          std::pair{folder.file("wide/wide_002.jpg"), QSize(1280, 720)},
          std::pair{folder.file("small/small_001.jpg"), QSize(640, 480)},
          std::pair{folder.file("small/small_002.jpg"), QSize(640, 480)}})
        EXPECT_EQ(QImage(QString::fromStdString(file)).size(), size) << file;
}

// A converter that takes its deck, then writes `pictures` pictures `apart` seconds apart and
// says nothing more.
std::string slowConverter(TemporaryFolder& folder, int pictures, double apart) {
    // printf '%s' prints the message as it is, with no percent sign or backslash in it
    // interpreted, and the message's own line break stands inside the quotes. The script waits at
    // "read deck" until a deck is handed over, so the pictures' times count from there.
    std::string script =
        "#!/bin/sh\nprintf '%s' '" + convert::encode(convert::Ready{}) + "'\nread deck\n";
    for (int n = 1; n <= pictures; ++n)
        script += "sleep " + std::to_string(apart) + "\nprintf '%s' '" +
                  convert::encode(convert::Pictured{n, -1, "p" + std::to_string(n), 0}) + "'\n";
    // With exec the sleep takes the place of the shell, so ending the converter ends the sleep. As
    // a child of the shell it could live on.
    script += "exec sleep 600\n";
    const std::string program = folder.file("converter-" + std::to_string(pictures));
    writeFile(program, script);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// The first picture comes at 0.75 s, within the 1 s of the options, and makes it 6 s. The second
// comes at 1.5 s and makes it 11 s. Then the script is silent until its time is up. Both decks go
// this way, so the test takes some 22 s.
TEST(ConverterPoolTest, ADeckPastItsTimeFailsAndTheNextGetsANewConverter) {
    TemporaryFolder folder;
    convert::DeckOptions options;
    options.timeout = 1;
    const std::vector<convert::ConvertDeck> decks{
        {"a.odp", folder.file("a"), options, "a.odp", folder.file("a")},
        {"b.odp", folder.file("b"), options, "b.odp", folder.file("b")}};
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    Heard heard;
    // Its second picture comes after the first second, within the 5 s the first one adds;
    // then none.
    EXPECT_TRUE(
        convert::ConverterPool(slowConverter(folder, 2, 0.75), 1).run(decks, heard, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    const std::string late =
        ": it was not done in the 11 s it may take (1 s, and 5 s for each of "
        "its 2 slides or pictures): its office was ended";
    EXPECT_EQ(heard.ends, (std::vector<std::string>{"0" + late, "1" + late}));
    // A script reads one deck only, so the second "p1" and "p2" can come only from a new process.
    EXPECT_EQ(heard.files, (std::vector<std::string>{"p1", "p2", "p1", "p2"}));
}

// A converter that ends each deck it takes at once, and counts its starts in `starts`.
std::string quickConverter(TemporaryFolder& folder) {
    const std::string program = folder.file("quick-converter");
    // The echo adds one empty line to "starts" at each start. The loop ends when the converter's
    // input is closed, as read then fails.
    writeFile(program, "#!/bin/sh\necho >> '" + folder.file("starts") + "'\nprintf '%s' '" +
                           convert::encode(convert::Ready{}) +
                           "'\nwhile read deck; do printf '%s' '" +
                           convert::encode(convert::Ended{}) + "'; done\n");
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

// Decks as a server's requests bring them: any may be withdrawn once it has started.
struct Requests : convert::DeckSource, Heard {
    // The pipe does not block, so that withdrawn() can read it until it is empty. A constructor
    // cannot use ASSERT_EQ, which returns from the function, hence EXPECT_EQ.
    explicit Requests(std::size_t decks, std::vector<std::size_t> withdraw = {})
        : count(decks), toWithdraw(std::move(withdraw)) {
        EXPECT_EQ(::pipe2(wake, O_NONBLOCK), 0);
    }
    ~Requests() override {
        ::close(wake[0]);
        ::close(wake[1]);
    }
    std::size_t expected() const override { return count; }
    // Hands the decks out by number, 0 to count - 1, then nothing more.
    std::optional<std::pair<std::size_t, convert::ConvertDeck>> next() override {
        if (handed == count) return std::nullopt;
        return std::pair{handed++, convert::ConvertDeck{"a.odp", "a", {}, "a.odp", "a"}};
    }
    bool waiting() const override { return handed < count; }
    // No deck will come beyond those counted, so the run can end by itself once they are done.
    bool closed() const override { return true; }
    std::vector<std::size_t> withdrawn() override {
        // Empties the pipe first: a byte left in it would keep the descriptor readable and wake
        // the pool again for nothing. The exchange then hands over the numbers and leaves the list
        // empty, so each withdrawal is told once.
        char byte;
        while (::read(wake[0], &byte, 1) == 1) {
        }
        return std::exchange(pending, {});
    }
    int changed() const override { return wake[0]; }
    void started(std::size_t deck, int converter) override {
        Heard::started(deck, converter);
        // The number goes into the list before the byte is written, so whoever the byte wakes
        // finds it there. Both steps hang on the if, joined by the comma.
        if (std::find(toWithdraw.begin(), toWithdraw.end(), deck) != toWithdraw.end())
            // As a client that hangs up, told from elsewhere.
            pending.push_back(deck), (void)!::write(wake[1], "x", 1);
    }
    void restarted() override { ++restarts; }

    std::size_t count, handed = 0;
    std::vector<std::size_t> toWithdraw, pending;
    int restarts = 0;
    int wake[2] = {-1, -1};
};

int linesOf(const std::string& file) {
    std::ifstream in(file);
    // The empty braces stand for the end of the stream. A file that is not there counts as 0
    // lines.
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
}

// The pool's last argument allows two decks to a converter: decks 0 and 1, then 2 and 3, then 4.
// That makes three starts, of which two are restarts, the first one not being counted.
TEST(ConverterPoolTest, AConverterIsStartedAfreshAfterItsNumberOfDecks) {
    TemporaryFolder folder;
    Requests requests(5);
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    EXPECT_TRUE(
        convert::ConverterPool(quickConverter(folder), 1, {}, 2).run(requests, requests, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    EXPECT_EQ(requests.ends, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
    EXPECT_EQ(linesOf(folder.file("starts")), 3);
    EXPECT_EQ(requests.restarts, 2);
}

TEST(ConverterPoolTest, AWithdrawnDeckEndsItsConverterAtOnceAndTheNextDeckGoesOn) {
    TemporaryFolder folder;
    // Each deck given to the slow converter is withdrawn as soon as it starts.
    Requests requests(2, {0, 1});
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(
        convert::ConverterPool(slowConverter(folder, 0, 0), 1).run(requests, requests, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    EXPECT_EQ(requests.ends,
              (std::vector<std::string>{"0: it was withdrawn", "1: it was withdrawn"}));
    // The script would sleep for 600 s after taking its deck, so an end within 10 s shows that the
    // pool ended it and did not wait, twice.
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(10));
}

// One whose screen was lost says its deck's end is its last, and lingers a while before it
// ends: the next deck goes to another, never to it.
TEST(ConverterPoolTest, ADeckAfterAConvertersLastGoesToAnother) {
    TemporaryFolder folder;
    const std::string program = folder.file("lost-converter");
    // The fourth value is the one that matters here: it marks this end as the converter's last.
    convert::Ended last{true, {FailureKind::ShowLost, "its screen was lost"}, 0, true, {}};
    // After its report the script stays for 2 s but reads no more. A second deck handed to it in
    // that time would get no answer.
    writeFile(program, "#!/bin/sh\necho >> '" + folder.file("starts") + "'\nprintf '%s' '" +
                           convert::encode(convert::Ready{}) + "'\nread deck\nprintf '%s' '" +
                           convert::encode(last) + "'\nsleep 2\n");
    fs::permissions(program, fs::perms::owner_all);
    Requests requests(2);
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    EXPECT_TRUE(convert::ConverterPool(program, 1).run(requests, requests, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    EXPECT_EQ(requests.ends,
              (std::vector<std::string>{"0: its screen was lost", "1: its screen was lost"}));
    EXPECT_EQ(linesOf(folder.file("starts")), 2);
}

// A server's source: open, and no deck yet.
struct OpenSource : convert::DeckSource, Heard {
    OpenSource() { EXPECT_EQ(::pipe2(wake, O_NONBLOCK), 0); }
    ~OpenSource() override {
        ::close(wake[0]);
        ::close(wake[1]);
    }
    std::size_t expected() const override { return 1; }
    std::optional<std::pair<std::size_t, convert::ConvertDeck>> next() override {
        return std::nullopt;
    }
    bool waiting() const override { return false; }
    // Left open, the source lets the pool go on with no deck at hand, so run() returns only when
    // it is stopped.
    bool closed() const override { return false; }
    std::vector<std::size_t> withdrawn() override { return {}; }
    int changed() const override { return wake[0]; }
    void failedStarts(int inARow) override { told.push_back(inARow); }
    std::vector<int> told;
    int wake[2] = {-1, -1};
};

// One that cannot run is started again and again, with no deck waiting, each time after a
// longer wait: not in a loop.
TEST(ConverterPoolTest, AConverterThatCannotStartIsTriedAgainAfterLongerWaits) {
    TemporaryFolder folder;
    const std::string program = folder.file("broken-converter");
    writeFile(program, "#!/bin/sh\necho >> '" + folder.file("starts") + "'\nexit 1\n");
    fs::permissions(program, fs::perms::owner_all);
    OpenSource source;
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    // run() holds the test's own thread, so another has to stop it. It is joined before the pipe
    // is closed, so that its write finds the pipe open.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3200));
        (void)!::write(stop[1], "x", 1);
    });
    convert::ConverterPool(program, 1).run(source, source, stop[0]);
    stopper.join();
    ::close(stop[0]);
    ::close(stop[1]);
    // At 0, 0.5, 1.5 and 3.5 s: three failures told by 3.2 s, and four starts at most.
    const int starts = linesOf(folder.file("starts"));
    // The waits double: 0.5 s, 1 s, 2 s. The fourth start, due at 3.5 s, happens only if the stop
    // comes late.
    EXPECT_GE(starts, 3);
    EXPECT_LE(starts, 4);
    // Stops the test if there are fewer than three, as the next line would read past the end of
    // the list.
    ASSERT_GE(source.told.size(), 3u);
    EXPECT_EQ(std::vector<int>(source.told.begin(), source.told.begin() + 3),
              (std::vector<int>{1, 2, 3}));
}

TEST(ConverterPoolTest, AConverterThatEndsOrStallsBeforeItIsReadyFailsTheNextDeck) {
    TemporaryFolder folder;
    // The first ends as it starts; the second never says it is ready; the third is sound.
    const std::string program = folder.file("failing-converter");
    // Each start adds its line before counting them, so the first sees 1, the second 2, and the
    // third sees 3, matches no case and goes on to print Ready. The second start makes the test
    // last at least 30 s.
    writeFile(program, "#!/bin/sh\necho >> '" + folder.file("starts") + "'\ncase $(wc -l < '" +
                           folder.file("starts") + "') in 1) exit 1;; 2) exec sleep 600;; esac\n" +
                           "printf '%s' '" + convert::encode(convert::Ready{}) +
                           "'\nwhile read deck; do printf '%s' '" +
                           convert::encode(convert::Ended{}) + "'; done\n");
    fs::permissions(program, fs::perms::owner_all);
    const std::vector<convert::ConvertDeck> decks(
        3, {"a.odp", folder.file("a"), {}, "a.odp", folder.file("a")});
    int never[2];
    ASSERT_EQ(::pipe(never), 0);
    Heard heard;
    EXPECT_TRUE(convert::ConverterPool(program, 1).run(decks, heard, never[0]));
    ::close(never[0]);
    ::close(never[1]);
    // With a deck waiting, each failed start costs exactly one deck: 0 and 1 fail with their own
    // reasons, and 2 is done by the third start.
    EXPECT_EQ(heard.ends,
              (std::vector<std::string>{"0: its converter ended as it started",
                                        "1: its converter did not start within 30 s", "2"}));
    EXPECT_EQ(linesOf(folder.file("starts")), 3);
}

}  // namespace
}  // namespace vistrello::testing
