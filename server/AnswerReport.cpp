/*
 * Turns a finished conversion into what a client receives: a compact JSON report, the same report
 * in a form fit for a header, and the file names that go with it. The header form is built from
 * the plain report, so the two cannot drift apart. Paths are cut down to bare names on copies, and
 * the conversion itself is left as it was.
 */
#include "AnswerReport.h"

#include <QJsonDocument>
#include <QString>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DeckReport.h"

namespace vistrello::server {

namespace {

// JSON with every character past ASCII as \\uXXXX: a header's value is ASCII.
std::string asciiJson(const std::string& json) {
    const std::u16string text = QString::fromStdString(json).toStdU16String();
    std::string ascii;
    for (const char16_t unit : text) {
        if (unit < 0x80 && unit >= 0x20) {
            ascii += static_cast<char>(unit);
        } else if (unit >= 0x80) {
            // Six characters and the terminating null: a unit never needs more than four hex
            // digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
            ascii += escaped;
        }
    }
    return ascii;
}

}  // namespace

std::string reportHeader(const Conversion& conversion, const std::string& deckName) {
    std::string report = answerReport(conversion, deckName);
    if (!report.empty() && report.back() == '\n') report.pop_back();
    return asciiJson(report);
}

std::string answerName(const convert::Pictured& picture) {
    return std::filesystem::path(picture.file).filename().string();
}

std::string answerName(const convert::Recorded& video, const std::string& deckName) {
    std::string stem = std::filesystem::path(deckName).filename().stem().string();
    // A deck name such as ".." or one ending in a slash leaves no usable stem.
    if (stem.empty() || stem == "." || stem == "..") stem = "show";
    return stem + std::filesystem::path(video.file).extension().string();
}

std::string attachment(const std::string& name) {
    std::string plain, encoded;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        const bool safe = std::isalnum(byte) || std::strchr("-._~", c);
        // Quotes and backslashes would end or escape the quoted form. Both forms go byte by byte,
        // so a UTF-8 é gives "__" here and %C3%A9 in the encoded one.
        plain += byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' ? c : '_';
        if (safe) {
            encoded += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            encoded += escaped;
        }
    }
    return "attachment; filename=\"" + plain + "\"; filename*=UTF-8''" + encoded;
}

std::string answerReport(const Conversion& conversion, const std::string& deckName) {
    convert::DeckReport report;
    report.deck = deckName;
    report.slides = conversion.slides;
    report.links = conversion.links;
    report.warnings = conversion.warnings;
    report.hidden = conversion.hidden;
    report.format = conversion.job.options.format;
    report.seconds = conversion.seconds;
    report.pictures = static_cast<int>(conversion.pictures.size());
    report.failure = conversion.failure;
    if (conversion.video) {
        report.video = conversion.video;
        report.video->file = answerName(*conversion.video, deckName);
    }
    std::vector<convert::Pictured> named;
    // Taken by value, so that renaming leaves the conversion's full path intact.
    for (convert::Pictured picture : conversion.pictures) {
        picture.file = answerName(picture);
        named.push_back(picture);
    }
    return QJsonDocument(convert::reportJson(report, named))
               .toJson(QJsonDocument::Compact)
               .toStdString() +
           "\n";
}

}  // namespace vistrello::server
