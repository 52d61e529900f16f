#include "NamingRule.h"

#include <QList>
#include <QString>
#include <QStringDecoder>
#include <optional>

namespace vistrello {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Drops whole UTF-8 characters, so a name is never cut inside one.
std::string dropLastCharacters(std::string text, int count) {
    for (int i = 0; i < count && !text.empty(); ++i) {
        while (!text.empty() && isContinuationByte(text.back())) text.pop_back();
        if (!text.empty()) text.pop_back();
    }
    return text;
}

// As the file system of the platform the naming rule comes from does with a folder's name.
std::string withoutTrailingDotsAndSpaces(std::string name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
    return name;
}

// A number from 0, padded with zeros to `digits`.
std::string withAtLeastDigits(int number, std::size_t digits) {
    const std::string text = std::to_string(number);
    return std::string(digits > text.size() ? digits - text.size() : 0, '0') + text;
}

}  // namespace

std::string outputFolderFor(const std::string& chosenPath) {
    const auto slash = chosenPath.find_last_of('/');
    const std::string folder = slash == std::string::npos ? std::string()
                               : slash == 0               ? std::string("/")
                                                          : chosenPath.substr(0, slash);
    const std::string name = slash == std::string::npos ? chosenPath : chosenPath.substr(slash + 1);
    return folder + "/" + withoutTrailingDotsAndSpaces(dropLastCharacters(name, 4));
}

std::string pictureName(const std::string& prefix, int slide, const char* extension) {
    return prefix + withAtLeastDigits(slide, 3) + extension;
}

std::string pictureName(const std::string& prefix, int slide, int step, const char* extension) {
    return prefix + withAtLeastDigits(slide, 3) + "_" + withAtLeastDigits(step, 2) + extension;
}

namespace {

// The code points of UTF-8 text, or nothing when it is not UTF-8 (overlong forms and
// surrogates included, as Qt's decoder tells them).
std::optional<QList<uint>> codePoints(const std::string& text) {
    // A byte order mark at the start is a character of the name too, not a mark to drop.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded =
        decoder(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    if (decoder.hasError()) return std::nullopt;
    return decoded.toUcs4();
}

bool turnsDirection(uint c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string prefixRefusal(const std::string& prefix) {
    const auto points = codePoints(prefix);
    if (!points) return "invalid prefix: it is not UTF-8 text";
    if (prefix.size() > kLongestPrefix)
        return "invalid prefix: it is " + std::to_string(prefix.size()) + " bytes, more than the " +
               std::to_string(kLongestPrefix) + " a picture's file name leaves it";
    for (const uint c : *points) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
            return "invalid prefix: it holds a control character (a tab, a line break, ...)";
        if (turnsDirection(c))
            return "invalid prefix: it holds a character that turns the text's direction";
        // A joiner, a byte order mark: a name that looks like another.
        if (QChar::category(static_cast<char32_t>(c)) == QChar::Other_Format)
            return "invalid prefix: it holds an invisible character (a joiner, a byte order "
                   "mark, ...)";
    }
    // A prefix names pictures inside the deck's folder: it can never lead out of it.
    if (prefix.find_first_of("/\\") != std::string::npos)
        return "invalid prefix '" + prefix + "': it begins a file name, so it holds no '/' or '\\'";
    // The pictures go into ZIPs and onto other systems: a name each of them can unpack.
    if (prefix.find_first_of(":*?\"<>|") != std::string::npos)
        return "invalid prefix '" + prefix +
               "': it begins a file name that every system takes, so it holds none of :*?\"<>|";
    return {};
}

}  // namespace vistrello
