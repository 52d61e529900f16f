/*
 * Turns what a conversion found into the JSON its readers get, and reads names back out of such
 * JSON. reportJson builds the whole object, with videoJson, startsJson and warningOf for its
 * parts. Names may hold bytes that are no UTF-8, which JSON text cannot carry, so putName writes
 * an escaped twin beside the readable text and nameIn prefers that twin. escapedBytes and the loop
 * in nameIn are two halves of one encoding and have to change together. Nothing here keeps state
 * between calls.
 */
#include "DeckReport.h"

#include <charconv>
#include <sstream>

#include <QJsonArray>
#include <QUtf8StringView>
#include <cstdio>

#include "DeckRequest.h"

namespace vistrello::convert {

namespace {

// A name's bytes where they are no UTF-8: printable ASCII as it is, every other byte and the
// backslash as \xHH.
QString escapedBytes(const std::string& bytes) {
    std::string text;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            text += c;
        } else {
            // An escape is four characters and the closing zero: the cast to unsigned char keeps
            // %02x at two digits where char is signed.
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02x", byte);
            text += code;
        }
    }
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// "1:0.000:0.000,2:2.000:2.313" as [{"slide": 1, "at": 0, "played": 0}, {"slide": 2, "at": 2,
// "played": 2.313}]: where each slide begins in the video, by the deck's times, and where the
// show began it, counted from its first slide, the office's readying of each slide included.
QJsonArray startsJson(const std::string& starts) {
    QJsonArray list;
    for (const QString& each : QString::fromStdString(starts).split(',', Qt::SkipEmptyParts)) {
        // An entry without exactly three parts is dropped; in one that has three, a part that is
        // no number becomes 0.
        const auto parts = each.split(':');
        if (parts.size() == 3)
            list.append(QJsonObject{{"slide", parts[0].toInt()},
                                    {"at", parts[1].toDouble()},
                                    {"played", parts[2].toDouble()}});
    }
    return list;
}

QJsonObject videoJson(const Recorded& video) {
    QJsonObject object{{"format", QString::fromStdString(video.format)},
                       {"seconds", video.seconds},
                       {"frames", video.frames},
                       {"repeated", video.repeated},
                       {"width", video.width},
                       {"height", video.height},
                       {"starts", startsJson(video.starts)}};
    putName(object, "file", video.file);
    return object;
}

// Everything it was warned of, in one text; nothing when there was nothing.
std::optional<std::string> warningOf(const DeckReport& report) {
    // The links come first, then each warning line, blank ones skipped: 2 links and the lines a
    // and b end in "(2 links); a; b".
    std::string text;
    if (report.links)
        text = "what it links outside itself was not loaded (" + std::to_string(report.links) +
               (report.links == 1 ? " link)" : " links)");
    std::istringstream lines(report.warnings);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) text += (text.empty() ? "" : "; ") + line;
    return text.empty() ? std::nullopt : std::optional(text);
}

}  // namespace

void putName(QJsonObject& object, const QString& key, const std::string& name) {
    // The conversion puts a replacement character where bytes do not decode, so for such a name
    // this text alone could not find the file again.
    object.insert(key, QString::fromStdString(name));
    if (!isUtf8(name)) object.insert(key + "_bytes", escapedBytes(name));
}

std::string nameIn(const QJsonObject& object, const QString& key) {
    // Without the twin the readable text is exact and serves as it is; a missing key gives an
    // empty name.
    if (!object.contains(key + "_bytes")) return object.value(key).toString().toStdString();
    const std::string escaped = object.value(key + "_bytes").toString().toStdString();
    std::string bytes;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        unsigned byte = 0;
        // Both hex digits must be read, hence the check on where from_chars stopped; a backslash
        // that begins no full escape is kept as a plain character. For an escape that closes the
        // text, i + 4 is the string's size, which may still be indexed.
        if (escaped[i] == '\\' && i + 3 < escaped.size() && escaped[i + 1] == 'x' &&
            std::from_chars(&escaped[i + 2], &escaped[i + 4], byte, 16).ptr == &escaped[i + 4]) {
            bytes += static_cast<char>(byte);
            // With the loop's own step this passes the four characters of the escape.
            i += 3;
        } else {
            bytes += escaped[i];
        }
    }
    return bytes;
}

QJsonObject reportJson(const DeckReport& report, const std::vector<Pictured>& pictures) {
    QJsonArray files, fileBytes, details, hidden;
    bool allUtf8 = true;
    for (const auto& picture : pictures) {
        QJsonObject detail{{"slide", picture.slide},
                           {"format", QString::fromStdString(report.format)},
                           {"width", picture.width},
                           {"height", picture.height}};
        // A negative step marks a picture that stands for its slide as a whole; it is listed below
        // as a bare file name, not as an object.
        if (picture.step >= 0) detail.insert("step", picture.step);
        putName(detail, "file", picture.file);
        details.append(detail);
        allUtf8 = allUtf8 && isUtf8(picture.file);
        // Gathered for every picture, UTF-8 or not, so that pictures_bytes keeps the same indexes
        // as pictures; one name that needs it brings in the whole list.
        fileBytes.append(escapedBytes(picture.file));
        if (picture.step < 0) {
            files.append(QString::fromStdString(picture.file));
        } else {
            QJsonObject step{{"slide", picture.slide}, {"step", picture.step}};
            putName(step, "file", picture.file);
            files.append(step);
        }
    }
    const auto textOrNull = [](const std::optional<std::string>& text) {
        return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
    };
    // The hidden slides are written one by one, so the first of each range is the slide itself:
    // "2,5" gives 2 and 5. A true range would lose all but its first slide here.
    for (const auto& slide : slideRanges(report.hidden)) hidden.append(slide.first);
    QJsonObject object{
        {"slides", report.slides},
        {"pictures", files},
        {"files", details},
        {"hidden", hidden},
        {"seconds", report.seconds},
        {"error",
         textOrNull(report.failure ? std::optional(report.failure->reason) : std::nullopt)},
        {"kind", textOrNull(report.failure
                                ? std::optional(std::string(failureKindName(report.failure->kind)))
                                : std::nullopt)},
        {"warning", textOrNull(warningOf(report))}};
    // Times and video are left out when absent, whereas error, kind and warning are present in
    // every report and null when there is nothing to tell.
    if (report.times) object.insert("times", toJson(*report.times));
    if (report.video) object.insert("video", videoJson(*report.video));
    putName(object, "deck", report.deck);
    putName(object, "folder", report.folder);
    if (!allUtf8) object.insert("pictures_bytes", fileBytes);
    return object;
}

}  // namespace vistrello::convert
