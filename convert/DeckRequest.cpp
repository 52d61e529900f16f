/*
 * Checks what a user typed or named and turns it into values. Numbers, memory and picture sizes
 * either come back within their limits or throw EUsage with a message quoting the text. The other
 * helpers test file names and prepare arguments and help text.
 */
#include "DeckRequest.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <QUtf8StringView>
#include <algorithm>
#include <cctype>
#include <filesystem>

namespace vistrello::convert {

int positive(const QString& text, const char* what) {
    bool ok = false;
    // Text that is no number, or too large for an int, clears ok.
    const int value = text.toInt(&ok);
    if (!ok || value < 1) throw EUsage(std::string("invalid ") + what + " '" + bytesOf(text) + "'");
    return value;
}

// Mebibytes: "1536", "1536M", "2G".
int mebibytes(const QString& text) {
    const auto size = QRegularExpression("^(\\d{1,7})([MmGg]?)$").match(text);
    // Seven digits times 1024 can pass the range of an int, hence long long. "2G" gives 2048,
    // "1536" stays 1536, and text that does not match gives 0, which the range check refuses.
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
    // Five digits at most, so neither conversion can overflow.
    const int width = size.captured(1).toInt(), height = size.captured(2).toInt();
    if (width < kSmallestWidth || height < kSmallestHeight || width > kLargestWidth ||
        height > kLargestHeight)
        throw EUsage("invalid size '" + bytesOf(text) + "': it goes from 320x240 to 7680x4320");
    return {width, height};
}

// Goes by the name alone, in any case: "Talk.PPTX" passes, and the file is not opened.
bool isPresentationName(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ppt" || extension == ".pps" || extension == ".pptx" ||
           extension == ".ppsx" || extension == ".odp";
}

bool isUtf8(const std::string& bytes) {
    return QUtf8StringView(bytes.data(), static_cast<qsizetype>(bytes.size())).isValidUtf8();
}

QStringList argumentsOf(int argc, char** argv) {
    QStringList arguments;
    // Latin-1 maps each byte to one character, so a file name that is no UTF-8 loses nothing; a
    // two-byte letter arrives as two characters.
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLatin1(argv[i]));
    return arguments;
}

std::string helpUnder(const char* usageLine, const QCommandLineParser& parser) {
    // Qt names the program as it was started; the usage line names it as documented.
    const std::string text = parser.helpText().toStdString();
    // Keeps the help from its first line break on, so usageLine needs none of its own at the end.
    return usageLine + text.substr(text.find('\n'));
}

}  // namespace vistrello::convert
