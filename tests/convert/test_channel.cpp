// The messages between a program and its converters: every byte of a name arrives, and a
// line that is no message of ours says what is wrong with it instead of being half read.
#include <gtest/gtest.h>

#include "Channel.h"

namespace vistrello::convert {
namespace {

// Not UTF-8, with a line break, a tab, a quote and a backslash: what a file name may hold.
const std::string kOddName = std::string("d\xe9\xff\xfe ck\n\t\"\\.pptx");

// Each field of the deck and its options gets a value of its own where it can, so that two fields
// swapped on the way would fail a comparison. The braces fill the structs by position: a field
// added in the middle of DeckOptions moves the values after it.
TEST(ChannelTest, ADeckAndItsOptionsArriveByteForByte) {
    const ConvertDeck sent{"/decks/" + kOddName,
                           "/out/" + kOddName + "\n",
                           {"pre\nfix\t" + kOddName, 3840, 0, true, "webp", 0, "1,3-5", true, true,
                            600, 4096, 0, "webm", 60, 1.5, 120},
                           kOddName,
                           ""};
    const std::string line = encode(ToConverter(sent));
    // A message is one line, and find() gives the first line break. The folder, the deck and the
    // prefix all hold a '\n', so this holds only if encode() hides them and adds a single break at
    // the end. A raw one would cut the message in two for whoever reads by lines.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
    // The decoder takes the line without its break. std::get throws if another type of message
    // comes out, which fails the test too.
    const auto received = std::get<ConvertDeck>(decodeToConverter(line.substr(0, line.size() - 1)));
    EXPECT_EQ(received.deck, sent.deck);
    EXPECT_EQ(received.folder, sent.folder);
    EXPECT_EQ(received.options.prefix, sent.options.prefix);
    EXPECT_EQ(received.options.width, 3840);
    // A zero must arrive as a zero, as must the quality below, and not count as a field left out.
    EXPECT_EQ(received.options.height, 0);
    EXPECT_TRUE(received.options.steps);
    EXPECT_EQ(received.options.format, "webp");
    EXPECT_EQ(received.options.quality, 0);
    EXPECT_EQ(received.options.slides, "1,3-5");
    EXPECT_TRUE(received.options.skipHidden);
    EXPECT_TRUE(received.options.overwrite);
    EXPECT_EQ(received.options.timeout, 600);
    EXPECT_EQ(received.options.memory, 4096);
    EXPECT_EQ(received.options.video, "webm");
    EXPECT_EQ(received.options.fps, 60);
    EXPECT_EQ(received.options.clickSeconds, 1.5);
    EXPECT_EQ(received.options.maxVideoSeconds, 120);
}

TEST(ChannelTest, EveryReportArrivesWithItsFieldsAndKind) {
    // Encodes, drops the line break and decodes. The encoded line is gone once this returns, while
    // the tests below still read the result, so a decoded message has to own its texts.
    const auto roundTrip = [](const FromConverter& message) {
        const std::string line = encode(message);
        return decodeFromConverter(std::string_view(line).substr(0, line.size() - 1));
    };
    EXPECT_TRUE(std::holds_alternative<Ready>(roundTrip(Ready{})));
    const auto fatal =
        std::get<Fatal>(roundTrip(Fatal{{FailureKind::OfficeUnavailable, kOddName}}));
    EXPECT_EQ(fatal.failure.kind, FailureKind::OfficeUnavailable);
    EXPECT_EQ(fatal.failure.reason, kOddName);
    const auto count = std::get<Counted>(roundTrip(Counted{600, 2, 1.25, "2,5", "a\nb"}));
    EXPECT_EQ(count.slides, 600);
    EXPECT_EQ(count.links, 2);
    EXPECT_DOUBLE_EQ(count.shown, 1.25);
    EXPECT_EQ(count.hidden, "2,5");
    EXPECT_EQ(count.warnings, "a\nb");
    const auto picture =
        std::get<Pictured>(roundTrip(Pictured{3, 100, "/out/" + kOddName, 2.5, 160, 90}));
    EXPECT_EQ(picture.slide, 3);
    EXPECT_EQ(picture.step, 100);
    EXPECT_EQ(picture.file, "/out/" + kOddName);
    EXPECT_DOUBLE_EQ(picture.at, 2.5);
    EXPECT_EQ(picture.width, 160);
    EXPECT_EQ(picture.height, 90);
    const auto ended = std::get<Ended>(roundTrip(Ended{
        true, {FailureKind::Password, "it has a password"}, 4, true, {0.5, 1, 2, 3, 4, 0.25}}));
    // Six different times, compared in one go: had two of them changed places, the tuples would
    // differ.
    EXPECT_EQ((std::tuple{ended.times.copy, ended.times.load, ended.times.wait, ended.times.grab,
                          ended.times.encode, ended.times.close}),
              (std::tuple{0.5, 1.0, 2.0, 3.0, 4.0, 0.25}));
    EXPECT_TRUE(ended.failed);
    EXPECT_EQ(ended.failure.kind, FailureKind::Password);
    EXPECT_EQ(ended.failure.reason, "it has a password");
    EXPECT_DOUBLE_EQ(ended.closed, 4);
    EXPECT_TRUE(ended.last);
    // Walks the kinds by number, from 0 to kLastFailureKind, so it relies on their values having
    // no gaps and on that constant naming the last. A kind added after it would go untested. The
    // empty reason must pass as well.
    for (int kind = 0; kind <= static_cast<int>(kLastFailureKind); ++kind) {
        const auto each = static_cast<FailureKind>(kind);
        EXPECT_EQ(std::get<Fatal>(roundTrip(Fatal{{each, ""}})).failure.kind, each)
            << failureKindName(each);
    }
}

// One line to refuse and the exact text of the error. The pointers are to string literals, which
// live as long as the program, so the parameters may be kept and copied freely.
struct BrokenLine {
    const char* name;
    const char* line;
    const char* error;
};

class BrokenLineTest : public ::testing::TestWithParam<BrokenLine> {};

// FAIL() returns from the test and throws nothing, so the catch below does not swallow it. An
// exception of another type escapes and fails the test as well.
TEST_P(BrokenLineTest, IsRefusedSayingWhy) {
    try {
        decodeFromConverter(GetParam().line);
        FAIL() << "decoded";
    } catch (const EChannel& error) {
        EXPECT_STREQ(error.what(), GetParam().error);
    }
}

// The error names the message's type and the field at fault. A fault inside a nested object is
// given in brackets after the outer field, as for the kind "bored" within "failure". 2.5 slides
// are refused, not rounded. The last function names the tests, so each name must be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Lines, BrokenLineTest,
    ::testing::Values(
        BrokenLine{"Empty", "", "a line that is no JSON object (illegal value)"},
        // The old words of the pipe: a deck's count that is no number would have thrown.
        BrokenLine{"TabSeparatedWords", "count\tmany",
                   "a line that is no JSON object (illegal value)"},
        BrokenLine{"NoType", R"({"slides":3})", "a message without its type"},
        BrokenLine{"UnknownType", R"({"type":"hello"})", "a message of an unknown type \"hello\""},
        BrokenLine{"CountNotANumber", R"({"type":"count","slides":"many","shown":0})",
                   "a \"count\" message with an ill-formed field \"slides\""},
        BrokenLine{"CountNotWhole", R"({"type":"count","slides":2.5,"shown":0})",
                   "a \"count\" message with an ill-formed field \"slides\""},
        BrokenLine{"MissingField", R"({"type":"picture","slide":1,"step":-1,"at":0})",
                   "a \"picture\" message with no field \"file\""},
        BrokenLine{"NameNotBase64", R"({"type":"picture","slide":1,"step":-1,"file":"a b","at":0})",
                   "a \"picture\" message with an ill-formed field \"file\""},
        // An unknown word is refused, not dropped.
        BrokenLine{"UnknownField", R"({"type":"ready","extra":1})",
                   "a \"ready\" message with an unknown field \"extra\""},
        BrokenLine{"UnknownKind", R"({"type":"fatal","failure":{"kind":"bored","reason":""}})",
                   "a \"fatal\" message with an ill-formed field \"failure\" (an ill-formed "
                   "field \"kind\")"},
        BrokenLine{"ToTheWrongSide", R"({"type":"deck","deck":"","folder":"","options":{}})",
                   "a message of an unknown type \"deck\""}),
    [](const auto& info) { return std::string(info.param.name); });

// The options stop after "steps", and the error names "format", the next one in the order the
// first test fills them. An option left out is thus an error and never quietly takes its default.
TEST(ChannelTest, ADeckMessageWithoutAnOptionIsRefused) {
    const std::string line =
        R"({"type":"deck","deck":"","folder":"","options":{"prefix":"","width":1,"height":1,"steps":false}})";
    try {
        decodeToConverter(line);
        FAIL() << "decoded";
    } catch (const EChannel& error) {
        EXPECT_STREQ(error.what(),
                     "a \"deck\" message with an ill-formed field \"options\" (no "
                     "field \"format\")");
    }
}

}  // namespace
}  // namespace vistrello::convert
