#pragma once

// What a front end may ask of a conversion, and its checks, one set for every front end: the
// pictures' size, the bounds of time and memory, which files are decks. Each front end only
// reads its own command line or fields into them.

#include <QStringList>
#include <string>
#include <utility>

#include "Exceptions.h"

class QCommandLineParser;

namespace vistrello::convert {

// A refused option or command line: what was wrong, for the usage line or a 400.
class EUsage : public Exception {
public:
    explicit EUsage(const std::string& message) : Exception(message, FailureKind::Usage) {}
};

inline constexpr int kSmallestWidth = 320, kSmallestHeight = 240;
inline constexpr int kLargestWidth = 7680, kLargestHeight = 4320;
// An office needs this much to show a deck at all; the most is what the kernel can bound.
inline constexpr int kLeastMemory = 256, kMostMemory = 1 << 20;
inline constexpr int kMostTimeout = 86400;

// An option's number from 1, and its MiB ("1536", "1536M", "2G"); EUsage naming `what`.
int positive(const QString& text, const char* what);
int mebibytes(const QString& text);
// The pictures' size, "WIDTHxHEIGHT", within the bounds above.
std::pair<int, int> pictureSize(const QString& text);

// A file's name is a deck's: .ppt, .pps, .pptx, .ppsx or .odp, in any case.
bool isPresentationName(const std::string& path);
// The bytes are UTF-8 text.
bool isUtf8(const std::string& bytes);

// A command line as bytes: a name need not be UTF-8, and every byte of it comes back.
QStringList argumentsOf(int argc, char** argv);
inline std::string bytesOf(const QString& argument) { return argument.toLatin1().toStdString(); }
// `parser`'s help text with `usageLine` for its first line.
std::string helpUnder(const char* usageLine, const QCommandLineParser& parser);

}  // namespace vistrello::convert
