#pragma once

// What a front end may ask of a conversion, and its checks, one set for every front end: the
// pictures' size, the bounds of time and memory, and their help. Each front end only
// reads its own command line or fields into them.

#include <QCommandLineOption>
#include <QList>
#include <QStringList>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Channel.h"
#include "Exceptions.h"

class QCommandLineParser;

namespace vistrello::convert {

// A refused option or command line: what was wrong, for the usage line or a 400.
class EUsage : public Exception {
public:
    explicit EUsage(const std::string& message) : Exception(message, FailureKind::Usage) {}
};

inline constexpr int kSmallestWidth = 16, kSmallestHeight = 16;
inline constexpr int kLargestWidth = 7680, kLargestHeight = 4320;
// An office needs this much to show a deck at all; the most is what the kernel can bound.
inline constexpr int kLeastMemory = 256, kMostMemory = 1 << 20;
inline constexpr int kMostTimeout = 86400;
inline constexpr int kMostFps = 60;
inline constexpr double kMostClickSeconds = 600;
// What H.264 and VP9 encode beside a show in real time on two cores: 1920 x 1080 at 60 frames a
// second (1.5 times real time measured), where 3840 x 2160 at 30 was not even on fifteen.
inline constexpr long long kMostVideoPixelsASecond = 1920LL * 1080 * 60;

// Why a video of that size and frame rate is refused; nothing when it is not.
std::string videoRateRefusal(int width, int height, int fps);

// An option's number from 1, and its MiB ("1536", "1536M", "2G"); EUsage naming `what`.
int positive(const QString& text, const char* what);
int mebibytes(const QString& text);
// The pictures' size, "WIDTHxHEIGHT", within the bounds above.
std::pair<int, int> pictureSize(const QString& text);

// What a front end was asked for a deck's pictures, each as its text; nothing where it was
// not asked.
struct AskedPictures {
    std::optional<std::string> size, width, height;
    std::optional<std::string> prefix;
    bool steps = false;
    std::optional<std::string> format, quality, slides, hidden;
    // A video in place of pictures: its format, frame rate, the wait before each click, and
    // the longest show.
    std::optional<std::string> video, fps, clickSeconds, maxVideoSeconds;
    bool mute = false;
};

// The deck's options they ask for, on top of `options`; EUsage for one that is refused.
void applyAsked(const AskedPictures& asked, DeckOptions& options);
// Its video's alone, which applyAsked applies too.
void applyVideo(const AskedPictures& asked, DeckOptions& options);

// The slides chosen, "1,3-5,8-", as ranges in order (an open one to kToTheEnd); none for an
// empty text, which is every slide. EUsage otherwise: an item that is no slide nor range, more than
// kMostSlideItems items or kLongestSlides bytes, the refused value quoted cut to 80 characters.
inline constexpr int kToTheEnd = std::numeric_limits<int>::max();
inline constexpr int kMostSlideItems = 1000;
inline constexpr std::size_t kLongestSlides = 10 * 1024;
std::vector<std::pair<int, int>> slideRanges(const std::string& text);

// A deck's slides as its chosen ones: which get pictures, and the last that does.
class SlideChoice {
public:
    explicit SlideChoice(const std::string& text) : ranges_(slideRanges(text)) {}
    bool all() const { return ranges_.empty(); }
    bool has(int slide) const;
    // The lowest slide chosen (1 for every slide).
    int first() const;
    // The last slide chosen of `slides`, a range cut at the deck's end; EUsage ("none of the
    // slides chosen (7-9) is in the deck's 5 slides") when the deck has none of them.
    int lastOf(int slides) const;
    // The slides chosen that the deck of `slides` has not ("slides 6-8 are past the deck's 5
    // slides"), for its warning; empty when it has them all (an open range always fits).
    std::string pastTheEnd(int slides) const;

private:
    std::vector<std::pair<int, int>> ranges_;
};

// The bytes are UTF-8 text.
bool isUtf8(const std::string& bytes);

// A command line as bytes: a name need not be UTF-8, and every byte of it comes back.
QStringList argumentsOf(int argc, char** argv);
inline std::string bytesOf(const QString& argument) { return argument.toLatin1().toStdString(); }
// A help text for an 80-column terminal, laid out by hand: `usageLine`, the description as
// given, each option in a column of its own with its text filled beside it (never broken
// inside a word), and the arguments.
std::string helpUnder(const char* usageLine, const std::string& description,
                      const QList<QCommandLineOption>& options,
                      const std::vector<std::pair<std::string, std::string>>& arguments);

}  // namespace vistrello::convert
