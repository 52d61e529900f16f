// The converters as any front end drives them: each deck with its own options, one converter
// handed decks of two sizes in turn, the real office behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>

#include "ConverterPool.h"
#include "FakeDesktop.h"

namespace vistrello::testing {
namespace {

namespace fs = std::filesystem;

struct Heard : convert::ConversionSink {
    void started(std::size_t, int converter) override { converters.push_back(converter); }
    void counted(std::size_t, int, const convert::Counted& count) override {
        slides.push_back(count.slides);
    }
    void pictured(std::size_t, int, const convert::Pictured& picture) override {
        files.push_back(picture.file);
    }
    void ended(std::size_t deck, const std::optional<convert::Failure>& failure) override {
        ends.push_back(std::to_string(deck) + (failure ? ": " + failure->reason : ""));
    }
    std::vector<int> converters, slides;
    std::vector<std::string> files, ends;
};

TEST(ConverterPoolTest, OneConverterTakesEachDecksOwnSizeAndPrefix) {
    TemporaryFolder folder;
    const std::string deck = folder.file("talk.pptx");
    ASSERT_EQ(std::system(("python3 " VISTRELLO_DECK_MAKER " " + deck + " 2").c_str()), 0);
    convert::DeckOptions wide, small;
    wide.width = 1280;
    wide.height = 720;
    wide.prefix = "wide_";
    small.width = 640;
    small.height = 480;
    small.prefix = "small_";
    const std::vector<convert::ConvertDeck> decks{{deck, folder.file("wide"), wide},
                                                  {deck, folder.file("small"), small}};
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
    std::string script =
        "#!/bin/sh\nprintf '%s' '" + convert::encode(convert::Ready{}) + "'\nread deck\n";
    for (int n = 1; n <= pictures; ++n)
        script += "sleep " + std::to_string(apart) + "\nprintf '%s' '" +
                  convert::encode(convert::Pictured{n, -1, "p" + std::to_string(n), 0}) + "'\n";
    script += "exec sleep 600\n";
    const std::string program = folder.file("converter-" + std::to_string(pictures));
    writeFile(program, script);
    fs::permissions(program, fs::perms::owner_all);
    return program;
}

TEST(ConverterPoolTest, ADeckPastItsTimeFailsAndTheNextGetsANewConverter) {
    TemporaryFolder folder;
    convert::DeckOptions options;
    options.timeout = 1;
    const std::vector<convert::ConvertDeck> decks{{"a.odp", folder.file("a"), options},
                                                  {"b.odp", folder.file("b"), options}};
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
    EXPECT_EQ(heard.files, (std::vector<std::string>{"p1", "p2", "p1", "p2"}));
}

}  // namespace
}  // namespace vistrello::testing
