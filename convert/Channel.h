#pragma once

// What a program and its converters say to each other: one message a line, each a JSON object
// with its "type" and exactly its fields. Texts are bytes (file names need not be UTF-8) and
// travel as base64; a line therefore never holds a line break of its own. A new message, or
// a new field, is one edit here: its struct, its fields, its place in the variant.

#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "Exceptions.h"

namespace vistrello::convert {

// A line that is no message of ours: what was wrong with it.
class EChannel : public Exception {
public:
    explicit EChannel(const std::string& message) : Exception(message) {}
};

template <class Message, class Value>
struct Field {
    std::string_view name;
    Value Message::*member;
};

// How one deck is to be converted: the caller's choice for each deck.
struct DeckOptions {
    std::string prefix = "Image_";
    // The pictures' size; one side 0 to follow the page's shape.
    int width = 0;  // by default as wide as the slide is at its height
    int height = 1080;
    bool steps = false;           // a picture per step of each slide, not one per slide built
    std::string format = "jpeg";  // jpeg, png or webp
    int quality = 100;            // from 1 to 100 for jpeg and webp; kLossless for webp
    std::string slides;           // the chosen slides, "1,3-5"; empty for all
    bool skipHidden = false;      // no pictures of the slides the deck hides
    bool overwrite = false;
    // Bounds: the deck's time, this many seconds and kSecondsAPicture for each slide or
    // picture; its office's data, in MiB.
    int timeout = 60;
    int memory = 2048;
    int maxPictures = 0;  // the most pictures it may give; 0 for no bound
    // A video of the show as it plays in place of pictures: "mp4" or "webm"; empty for none.
    std::string video;
    int fps = 30;
    double clickSeconds = 2;  // where the show waits for a click, after it is idle this long
    int maxVideoSeconds = 3600;
    bool mute = false;  // a video with no sound track, and no sound server for it
    static constexpr auto fields() {
        return std::tuple{Field{"prefix", &DeckOptions::prefix},
                          Field{"width", &DeckOptions::width},
                          Field{"height", &DeckOptions::height},
                          Field{"steps", &DeckOptions::steps},
                          Field{"format", &DeckOptions::format},
                          Field{"quality", &DeckOptions::quality},
                          Field{"slides", &DeckOptions::slides},
                          Field{"skipHidden", &DeckOptions::skipHidden},
                          Field{"overwrite", &DeckOptions::overwrite},
                          Field{"timeout", &DeckOptions::timeout},
                          Field{"memory", &DeckOptions::memory},
                          Field{"maxPictures", &DeckOptions::maxPictures},
                          Field{"video", &DeckOptions::video},
                          Field{"fps", &DeckOptions::fps},
                          Field{"clickSeconds", &DeckOptions::clickSeconds},
                          Field{"maxVideoSeconds", &DeckOptions::maxVideoSeconds},
                          Field{"mute", &DeckOptions::mute}};
    }
};

inline constexpr int kSecondsAPicture = 5;
inline constexpr int kJpegQuality = 100, kWebpQuality = 90, kLossless = 0;

// To a converter: convert this deck into that folder.
struct ConvertDeck {
    static constexpr std::string_view kType = "deck";
    std::string deck;
    std::string folder;
    DeckOptions options;
    // How reasons name the deck and its folder: as the user gave them, or as a client named
    // the deck (and its folder none), never a path of the server's.
    std::string deckShown;
    std::string folderShown;
    static constexpr auto fields() {
        return std::tuple{Field{"deck", &ConvertDeck::deck}, Field{"folder", &ConvertDeck::folder},
                          Field{"options", &ConvertDeck::options},
                          Field{"deckShown", &ConvertDeck::deckShown},
                          Field{"folderShown", &ConvertDeck::folderShown}};
    }
};

using ToConverter = std::variant<ConvertDeck>;

// From a converter, once it runs: it takes decks from now on.
struct Ready {
    static constexpr std::string_view kType = "ready";
    static constexpr auto fields() { return std::tuple{}; }
};

// What went wrong, told on one line after the deck's name.
struct Failure {
    FailureKind kind = FailureKind::Failed;
    std::string reason;
    static constexpr auto fields() {
        return std::tuple{Field{"kind", &Failure::kind}, Field{"reason", &Failure::reason}};
    }
};

// It cannot go on (no screen, no office, a message it could not read), and ends.
struct Fatal {
    static constexpr std::string_view kType = "fatal";
    Failure failure;
    static constexpr auto fields() { return std::tuple{Field{"failure", &Fatal::failure}}; }
};

// The deck's slide count, what it links outside itself (never loaded), what it was warned of
// (the office's warnings while loading it, the fonts it asks for that are not here), and the
// seconds since the deck was handed over at which its show was up (loaded and its first slide
// shown: the office does both in one call).
struct Counted {
    static constexpr std::string_view kType = "count";
    int slides = 0;
    int links = 0;
    double shown = 0;
    std::string hidden;    // the slides the deck hides, "2,5"
    std::string warnings;  // a line each
    static constexpr auto fields() {
        return std::tuple{Field{"slides", &Counted::slides}, Field{"links", &Counted::links},
                          Field{"shown", &Counted::shown}, Field{"hidden", &Counted::hidden},
                          Field{"warnings", &Counted::warnings}};
    }
};

// A picture written whole.
struct Pictured {
    static constexpr std::string_view kType = "picture";
    int slide = 0;  // from 1
    int step = -1;  // from 0; -1 for a slide built
    std::string file;
    double at = 0;  // seconds since the deck was handed over
    int width = 0, height = 0;
    static constexpr auto fields() {
        return std::tuple{Field{"slide", &Pictured::slide}, Field{"step", &Pictured::step},
                          Field{"file", &Pictured::file},   Field{"at", &Pictured::at},
                          Field{"width", &Pictured::width}, Field{"height", &Pictured::height}};
    }
};

// A video as it is recorded: its seconds so far, of the show's length as the deck gives it.
struct Recording {
    static constexpr std::string_view kType = "recording";
    double seconds = 0;
    double expected = 0;
    static constexpr auto fields() {
        return std::tuple{Field{"seconds", &Recording::seconds},
                          Field{"expected", &Recording::expected}};
    }
};

// The video of the show, written whole: its length, its frames and those that repeat the one
// before (the copy came late), and each slide shown with where it begins in the video and
// where the show began it, "1:0.000:0.000,2:2.000:2.313".
struct Recorded {
    static constexpr std::string_view kType = "video";
    std::string file;
    std::string format;  // "mp4" or "webm"
    double seconds = 0;
    int frames = 0, repeated = 0;
    int width = 0, height = 0;
    std::string starts;
    static constexpr auto fields() {
        return std::tuple{
            Field{"file", &Recorded::file},         Field{"format", &Recorded::format},
            Field{"seconds", &Recorded::seconds},   Field{"frames", &Recorded::frames},
            Field{"repeated", &Recorded::repeated}, Field{"width", &Recorded::width},
            Field{"height", &Recorded::height},     Field{"starts", &Recorded::starts}};
    }
};

// Where a deck's seconds went in its converter: its copy and the cut of its links, the load
// to the show's first slide, the waits for the show's word that a slide is painted, the
// copies of the screen, the pictures' framing, encoding and writing, the show's close. For a
// video: the show's recording (wait), the frames' copies and framing (grab) and their encoding
// (encode), on threads of their own beside it.
struct DeckTimes {
    double copy = 0, load = 0, wait = 0, grab = 0, encode = 0, close = 0;
    static constexpr auto fields() {
        return std::tuple{Field{"copy", &DeckTimes::copy},     Field{"load", &DeckTimes::load},
                          Field{"wait", &DeckTimes::wait},     Field{"grab", &DeckTimes::grab},
                          Field{"encode", &DeckTimes::encode}, Field{"close", &DeckTimes::close}};
    }
};

// The deck is done: `failed` says whether every picture was written, and if not why.
struct Ended {
    static constexpr std::string_view kType = "end";
    bool failed = false;
    Failure failure;
    double closed = 0;  // seconds since the deck was handed over, once its show was closed
    bool last = false;  // the converter ends now: no deck may follow (its screen was lost)
    DeckTimes times;
    static constexpr auto fields() {
        return std::tuple{Field{"failed", &Ended::failed}, Field{"failure", &Ended::failure},
                          Field{"closed", &Ended::closed}, Field{"last", &Ended::last},
                          Field{"times", &Ended::times}};
    }
};

using FromConverter = std::variant<Ready, Fatal, Counted, Pictured, Recording, Recorded, Ended>;

// The longest line either side reads: longer is no message of ours.
inline constexpr std::size_t kLongestLine = 1 << 20;

// One value's form in a message; false when the JSON value is not of that form.
QJsonValue toJson(const std::string& bytes);
QJsonValue toJson(int value);
QJsonValue toJson(double value);
QJsonValue toJson(bool value);
QJsonValue toJson(FailureKind kind);
bool fromJson(const QJsonValue& json, std::string& bytes);
bool fromJson(const QJsonValue& json, int& value);
bool fromJson(const QJsonValue& json, double& value);
bool fromJson(const QJsonValue& json, bool& value);
bool fromJson(const QJsonValue& json, FailureKind& kind);

// A struct with fields of its own travels as an object of them.
template <class Record>
concept HasFields = requires {
    Record::fields();
};

template <HasFields Record>
QJsonValue toJson(const Record& record) {
    QJsonObject object;
    std::apply(
        [&](const auto&... field) {
            (object.insert(
                 QString::fromLatin1(field.name.data(), static_cast<qsizetype>(field.name.size())),
                 toJson(record.*(field.member))),
             ...);
        },
        Record::fields());
    return object;
}

// Exactly its fields, each of its form: a missing, unknown or ill-formed one is an error.
// `skip` is a key the caller reads itself.
template <HasFields Record>
bool fromJson(const QJsonValue& json, Record& record, std::string& why,
              std::string_view skip = {}) {
    if (!json.isObject()) return (why = "no object", false);
    const QJsonObject object = json.toObject();
    for (auto key = object.begin(); key != object.end(); ++key) {
        const std::string name = key.key().toStdString();
        bool known = name == skip;
        std::apply([&](const auto&... field) { ((known = known || field.name == name), ...); },
                   Record::fields());
        if (!known) return (why = "an unknown field \"" + name + "\"", false);
    }
    bool good = true;
    std::apply(
        [&](const auto&... field) {
            const auto read = [&](const auto& each) {
                if (!good) return;
                const QString name =
                    QString::fromLatin1(each.name.data(), static_cast<qsizetype>(each.name.size()));
                std::string inner;
                bool ok;
                if constexpr (HasFields<std::remove_cvref_t<decltype(record.*(each.member))>>)
                    ok = object.contains(name) &&
                         fromJson(object.value(name), record.*(each.member), inner);
                else
                    ok = object.contains(name) &&
                         fromJson(object.value(name), record.*(each.member));
                if (!ok) {
                    why = (object.contains(name) ? "an ill-formed field \"" : "no field \"") +
                          std::string(each.name) + "\"" + (inner.empty() ? "" : " (" + inner + ")");
                    good = false;
                }
            };
            (read(field), ...);
            (void)read;  // a message without fields
        },
        Record::fields());
    return good;
}

std::string encodedLine(const QJsonObject& object);
// The object of a line, with its "type"; throws EChannel when it is none.
QJsonObject decodedLine(std::string_view line, std::string& type);

// A message as its line, with the line break.
template <class... Messages>
std::string encodeMessage(const std::variant<Messages...>& message) {
    return std::visit(
        [](const auto& each) {
            QJsonObject object = toJson(each).toObject();
            object.insert("type", QString::fromLatin1(each.kType.data(),
                                                      static_cast<qsizetype>(each.kType.size())));
            return encodedLine(object);
        },
        message);
}

// The message of a line; throws EChannel saying what was wrong with it.
template <class Variant>
Variant decodeMessage(std::string_view line) {
    std::string type;
    const QJsonObject object = decodedLine(line, type);
    std::optional<Variant> message;
    std::string why;
    const auto tryEach = [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                using Each = std::variant_alternative_t<I, Variant>;
                if (message || type != Each::kType) return;
                Each each;
                if (!fromJson(object, each, why, "type"))
                    throw EChannel("a \"" + type + "\" message with " + why);
                message = std::move(each);
            }(),
            ...);
    };
    tryEach(std::make_index_sequence<std::variant_size_v<Variant>>{});
    if (!message) throw EChannel("a message of an unknown type \"" + type + "\"");
    return *std::move(message);
}

inline std::string encode(const ToConverter& message) { return encodeMessage(message); }
inline std::string encode(const FromConverter& message) { return encodeMessage(message); }
inline ToConverter decodeToConverter(std::string_view line) {
    return decodeMessage<ToConverter>(line);
}
inline FromConverter decodeFromConverter(std::string_view line) {
    return decodeMessage<FromConverter>(line);
}

}  // namespace vistrello::convert
