/*
 * Checks what was asked of a conversion and writes it into the deck's options, refusing bad input
 * with an EUsage whose message quotes it. applyAsked goes through the picture settings in an order
 * that matters, as quality depends on format, and ends with applyVideo, which needs the size
 * already set. slideRanges is the one parser of slide choices: applyAsked uses it as a check, and
 * SlideChoice keeps its ranges to answer questions about a deck once its slide count is known. The
 * number parsers share a habit: text that does not match becomes a value outside the bounds, so
 * one test refuses both. The rest carries command lines as bytes and lays out the help.
 */
#include "DeckRequest.h"

#include <sstream>

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUtf8StringView>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>

#include "NamingRule.h"

namespace vistrello::convert {

// toInt clears ok for text that is no number and for one too large for an int, so both are refused
// like 0 or a negative one.
int positive(const QString& text, const char* what) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < 1) throw EUsage(std::string("invalid ") + what + " '" + bytesOf(text) + "'");
    return value;
}

// Mebibytes: "1536", "1536M", "2G".
int mebibytes(const QString& text) {
    // Seven digits at most keep the product within a long long; it can still exceed an int, so the
    // bounds are tested before the cast. "2G" gives 2 * 1024 = 2048, and text that does not match
    // gives 0, which is below the least.
    const auto size = QRegularExpression("^(\\d{1,7})([MmGg]?)$").match(text);
    const long long value =
        size.hasMatch() ? size.captured(1).toLongLong() *
                              (size.captured(2).compare("g", Qt::CaseInsensitive) == 0 ? 1024 : 1)
                        : 0;
    if (value < kLeastMemory || value > kMostMemory)
        throw EUsage("invalid memory size '" + bytesOf(text) +
                     "': it is MiB, or a number and M or G, from 256M to 1024G");
    return static_cast<int>(value);
}

std::pair<int, int> pictureSize(const QString& text) {
    const auto size = QRegularExpression("^(\\d{1,5})x(\\d{1,5})$").match(text);
    if (!size.hasMatch())
        throw EUsage("invalid size '" + bytesOf(text) +
                     "': it is WIDTHxHEIGHT, for instance 1920x1080");
    // Five digits at most always fit an int, so the conversions cannot fail and only the bounds
    // are left to test.
    const int width = size.captured(1).toInt(), height = size.captured(2).toInt();
    if (width < kSmallestWidth || height < kSmallestHeight || width > kLargestWidth ||
        height > kLargestHeight)
        throw EUsage("invalid size '" + bytesOf(text) + "': it goes from 16x16 to 7680x4320");
    return {width, height};
}

namespace {

// One side alone, within its bounds.
int side(const std::string& text, const char* what, int most) {
    // Text that is no number becomes 0 and fails the lower bound. That bound serves width and
    // height alike, as the smallest of both is 16; the caller gives the upper one.
    const auto number = QRegularExpression("^\\d{1,5}$").match(QString::fromStdString(text));
    const int value = number.hasMatch() ? number.captured(0).toInt() : 0;
    if (value < kSmallestWidth || value > most)
        throw EUsage("invalid " + std::string(what) + " '" + text + "': it goes from 16 to " +
                     std::to_string(most));
    return value;
}

}  // namespace

// The options are written as the checks go along, so after an EUsage they may be partly changed
// and should not be used.
void applyAsked(const AskedPictures& asked, DeckOptions& options) {
    if (asked.size && (asked.width || asked.height))
        throw EUsage("a size, or a width or a height: not both");
    if (asked.size) {
        std::tie(options.width, options.height) = pictureSize(QString::fromStdString(*asked.size));
    } else if (asked.width || asked.height) {
        // The side not asked follows the page's shape.
        options.width = asked.width ? side(*asked.width, "width", kLargestWidth) : 0;
        // A 0 stands for the side that was not asked, which is why side never returns 0 for one
        // that was.
        options.height = asked.height ? side(*asked.height, "height", kLargestHeight) : 0;
    }
    if (asked.prefix) options.prefix = *asked.prefix;
    // The prefix is checked even when none was asked, so one already in the options has to pass as
    // well.
    if (const std::string why = prefixRefusal(options.prefix); !why.empty()) throw EUsage(why);
    options.steps = asked.steps;
    if (asked.format) {
        if (*asked.format != "jpeg" && *asked.format != "png" && *asked.format != "webp")
            throw EUsage("invalid format '" + *asked.format + "': it is jpeg, png or webp");
        options.format = *asked.format;
    }
    // The format has to be settled before this line. The quality is set anew each time, so a value
    // the options held before does not survive, and a change of format cannot leave the other
    // format's default behind.
    options.quality = options.format == "webp" ? kWebpQuality : kJpegQuality;
    if (asked.quality) {
        const std::string& quality = *asked.quality;
        if (options.format == "png")
            throw EUsage("a quality is for jpeg and webp: png is lossless");
        if (quality == "lossless") {
            if (options.format != "webp") throw EUsage("lossless is for webp alone");
            options.quality = kLossless;
        } else {
            const auto number =
                QRegularExpression("^\\d{1,3}$").match(QString::fromStdString(quality));
            // Text that is no number becomes 0, which the range below refuses with the same
            // message.
            options.quality = number.hasMatch() ? number.captured(0).toInt() : 0;
            if (options.quality < 1 || options.quality > 100)
                throw EUsage("invalid quality '" + quality + "': it goes from 1 to 100" +
                             (options.format == "webp" ? ", or is lossless" : ""));
        }
    }
    if (asked.slides) {
        // Asked, a choice of nothing is no choice of every slide.
        if (asked.slides->empty())
            throw EUsage(
                "invalid slides '': name a slide, a range or a list of them, for "
                "instance 1,3-5 or 2- (to the end)");
        // Called only for its EUsage: the ranges are dropped and the text itself is kept in the
        // options.
        slideRanges(*asked.slides);
        options.slides = *asked.slides;
    }
    if (asked.hidden) {
        if (*asked.hidden != "include" && *asked.hidden != "skip")
            throw EUsage("invalid hidden '" + *asked.hidden + "': it is include or skip");
        options.skipHidden = *asked.hidden == "skip";
    }
    // Comes last because the frame rate check in there reads the width and height set above.
    applyVideo(asked, options);
}

namespace {

// A whole number within its bounds; EUsage naming it otherwise.
int within(const std::string& text, const char* what, int least, int most) {
    // At most seven digits, so toInt cannot overflow. The -1 for anything else is refused only as
    // long as least is 0 or more; the callers here pass 1.
    const auto number = QRegularExpression("^\\d{1,7}$").match(QString::fromStdString(text));
    const int value = number.hasMatch() ? number.captured(0).toInt() : -1;
    if (value < least || value > most)
        throw EUsage("invalid " + std::string(what) + " '" + text + "': it goes from " +
                     std::to_string(least) + " to " + std::to_string(most));
    return value;
}

}  // namespace

std::string videoRateRefusal(int width, int height, int fps) {
    // The limit is 1920 * 1080 * 60 = 124416000 pixels a second and is itself allowed: 3840x2160
    // passes at 15 frames and is refused at 30. A side still 0, to follow the page's shape, makes
    // the product 0 and passes, so recordShow asks again with the real size.
    if (static_cast<long long>(width) * height * fps <= kMostVideoPixelsASecond) return {};
    return "a video of " + std::to_string(width) + "x" + std::to_string(height) + " at " +
           std::to_string(fps) +
           " frames a second is more than can be encoded as the show plays: at most as many "
           "pixels a second as 1920x1080 at 60";
}

// Without a video the options stay untouched, and settings that only a video has are refused
// rather than ignored. Size and prefix may go with a video; the other picture settings may not.
void applyVideo(const AskedPictures& asked, DeckOptions& options) {
    const bool video = asked.video.has_value();
    if (!video && (asked.fps || asked.clickSeconds || asked.maxVideoSeconds || asked.mute))
        throw EUsage(
            "a frame rate, a click's wait, a longest show or no sound is for a video alone");
    if (!video) return;
    if (*asked.video != "mp4" && *asked.video != "webm")
        throw EUsage("invalid video format '" + *asked.video + "': it is mp4 or webm");
    // A video is the show as it plays: no chosen slide, step or picture format.
    if (asked.steps || asked.format || asked.quality || asked.slides || asked.hidden)
        throw EUsage(
            "a video is the whole show as it plays: no steps, format, quality, slides "
            "or hidden for it");
    options.video = *asked.video;
    options.mute = asked.mute;
    if (asked.fps) options.fps = within(*asked.fps, "frame rate", 1, kMostFps);
    if (asked.clickSeconds) {
        const auto number = QRegularExpression("^\\d{1,3}(\\.\\d{1,3})?$")
                                .match(QString::fromStdString(*asked.clickSeconds));
        // Here 0 is a valid wait, so text that does not match becomes -1. The pattern allows up to
        // 999.999, as in "2.5" or "600.5", and the bound then refuses the second.
        const double seconds = number.hasMatch() ? number.captured(0).toDouble() : -1;
        if (seconds < 0 || seconds > kMostClickSeconds)
            throw EUsage("invalid click seconds '" + *asked.clickSeconds +
                         "': they go from 0 to 600");
        options.clickSeconds = seconds;
    }
    if (asked.maxVideoSeconds)
        options.maxVideoSeconds = within(*asked.maxVideoSeconds, "longest video", 1, kMostTimeout);
    // A side that follows the page's shape is known once the deck is loaded.
    if (const std::string why = videoRateRefusal(options.width, options.height, options.fps);
        !why.empty())
        throw EUsage(why);
}

namespace {

// A value as a reason quotes it: cut to 80 characters.
std::string quoted(const std::string& text) {
    // Counted in QString's UTF-16 units, not bytes: 79 of them and the ellipsis make the 80.
    const QString whole = QString::fromStdString(text);
    return "'" + (whole.size() > 80 ? (whole.left(79) + QChar(0x2026)) : whole).toStdString() + "'";
}

// An open range is written without its end: 3 alone gives "slide 3", while 6 to 8 and 10 to the
// end give "slides 6-8, 10-".
std::string slidesText(const std::vector<std::pair<int, int>>& ranges) {
    std::string text;
    int count = 0;
    for (const auto& [first, last] : ranges) {
        text += (text.empty() ? "" : ", ") + std::to_string(first);
        if (last == kToTheEnd)
            text += "-";
        else if (last != first)
            text += "-" + std::to_string(last);
        // Only whether the count is 1 matters: a range adds 2 so that even a single range reads as
        // a plural.
        count += last == first ? 1 : 2;
    }
    return (count == 1 ? "slide " : "slides ") + text;
}

std::string ofTheDeck(int slides) {
    return "the deck's " + std::to_string(slides) + (slides == 1 ? " slide" : " slides");
}

}  // namespace

// The ranges come back in the order they were written, neither sorted nor merged, so they may
// overlap. Whoever needs the lowest or the last slide has to look at all of them.
std::vector<std::pair<int, int>> slideRanges(const std::string& text) {
    std::vector<std::pair<int, int>> ranges;
    const std::string invalid = "invalid slides " + quoted(text) + ": ";
    if (text.empty()) return ranges;
    // The length is tested before the split and the number of items before any is matched, so an
    // oversized text is refused without the work of parsing it.
    if (text.size() > kLongestSlides)
        throw EUsage(invalid + "longer than the " + std::to_string(kLongestSlides / 1024) +
                     " kB a choice may be");
    // Empty parts are kept by this split, so "1,,3" or a trailing comma yields an item that does
    // not match and is refused.
    const QStringList items = QString::fromStdString(text).split(',');
    if (items.size() > kMostSlideItems)
        throw EUsage(invalid + "more than the " + std::to_string(kMostSlideItems) +
                     " items a choice may have");
    // Six digits at most keep a written number far below kToTheEnd, so no closed range can be
    // taken for an open one.
    const QRegularExpression item("^(\\d{1,6})(?:(-)(\\d{1,6})?)?$");
    for (const QString& each : items) {
        const auto match = item.match(each);
        const int first = match.hasMatch() ? match.captured(1).toInt() : 0;
        // "3" gives 3 to 3, "2-5" gives 2 to 5, and "4-", with a dash but no end, gives 4 to
        // kToTheEnd. An item that does not match gives 0 for both and is refused as no slide.
        const int last = !match.hasMatch()             ? 0
                         : match.captured(2).isEmpty() ? first
                         : match.captured(3).isEmpty() ? kToTheEnd
                                                       : match.captured(3).toInt();
        if (first < 1)
            throw EUsage(invalid + quoted(each.toStdString()) +
                         " is no slide nor range: slides count from 1, as in 3, 2-5 or 4-");
        if (last < first)
            throw EUsage(invalid + quoted(each.toStdString()) + " ends before it begins");
        ranges.emplace_back(first, last);
    }
    return ranges;
}

bool SlideChoice::has(int slide) const {
    // No ranges means every slide, and no upper limit is tested: the deck's size is not known
    // here.
    if (ranges_.empty()) return true;
    for (const auto& [first, last] : ranges_)
        if (slide >= first && slide <= last) return true;
    return false;
}

int SlideChoice::first() const {
    // Starts from a range that exists, not from 1, which would win over a choice such as "5,3-4",
    // whose first is 3.
    int lowest = ranges_.empty() ? 1 : ranges_.front().first;
    for (const auto& range : ranges_) lowest = std::min(lowest, range.first);
    return lowest;
}

int SlideChoice::lastOf(int slides) const {
    if (ranges_.empty()) return slides;
    // Ranges that begin past the deck are passed over and the others cut at its end: "2,7-9" in a
    // deck of 5 gives 2, and "4-" gives 5. Slides count from 1, so a 0 left here means that no
    // range touched the deck.
    int last = 0;
    for (const auto& [first, end] : ranges_)
        if (first <= slides) last = std::max(last, std::min(end, slides));
    if (last == 0)
        throw EUsage("none of the slides chosen (" +
                     slidesText(ranges_).substr(slidesText(ranges_).find(' ') + 1) + ") is in " +
                     ofTheDeck(slides));
    return last;
}

std::string SlideChoice::pastTheEnd(int slides) const {
    std::vector<std::pair<int, int>> past;
    // Only the part beyond the deck is kept: "3-8,10" in a deck of 5 leaves 6 to 8 and 10. An open
    // range claims no particular last slide and is passed over.
    for (const auto& [first, last] : ranges_)
        if (last != kToTheEnd && last > slides)
            past.emplace_back(std::max(first, slides + 1), last);
    if (past.empty()) return {};
    // The verb has to agree with slidesText, which says "slide" for a single slide alone: "slide 6
    // is", but "slides 6-8 are".
    const bool one = past.size() == 1 && past[0].first == past[0].second;
    return slidesText(past) + (one ? " is" : " are") + " past " + ofTheDeck(slides);
}

bool isUtf8(const std::string& bytes) {
    return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    // Latin-1 maps each byte to one character, which bytesOf turns back into the same byte. Such a
    // string must not go through toStdString: that writes UTF-8, so the two bytes of an accented
    // letter would come out as four. The program's own name, at index 0, is left out.
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLatin1(argv[i]));
    return arguments;
}

namespace {

// `text` filled into lines of `width` columns, each but the first after `indent` columns.
std::string filled(const std::string& text, std::size_t indent, std::size_t width) {
    std::string lines, line;
    std::istringstream words(text);
    for (std::string word; words >> word;) {
        // The width leaves out the indent, and the 1 is the space before the word. A word wider
        // than the line is not cut but gets a line to itself. Reading by words also folds line
        // breaks and repeated spaces in the text into single spaces.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    return lines + line + "\n";
}

}  // namespace

std::string helpUnder(const char* usageLine, const std::string& description,
                      const QList<QCommandLineOption>& options,
                      const std::vector<std::pair<std::string, std::string>>& arguments) {
    constexpr std::size_t kColumn = 31, kWidth = 80;
    const auto row = [&](std::string name, const std::string& text) {
        // The two leading spaces count towards the column, and at least one space must follow the
        // name: with 28 characters it still fits beside its text, with 29 the text moves to the
        // next line.
        name = "  " + name;
        // A long name has its text on the next line, in the column.
        name = name.size() + 1 > kColumn ? name + "\n" + std::string(kColumn, ' ')
                                         : name + std::string(kColumn - name.size(), ' ');
        return name + filled(text, kColumn, kWidth - kColumn);
    };
    std::string help = std::string(usageLine) + "\n" + description + "\n\nOptions:\n";
    for (const QCommandLineOption& option : options) {
        const std::string value =
            option.valueName().isEmpty() ? std::string() : " " + option.valueName().toStdString();
        // Just the first of an option's names is shown, with two dashes, so an option that also
        // has a short name should list its long one first.
        help += row("--" + option.names().front().toStdString() + value,
                    option.description().toStdString());
    }
    if (!arguments.empty()) help += "\nArguments:\n";
    for (const auto& [name, text] : arguments) help += row(name, text);
    return help;
}

}  // namespace vistrello::convert
