#pragma once

// The command line of vistrello-batch.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"

#include <QStringList>

class QCommandLineParser;

namespace vistrello::batch {

// A command line that cannot be run: what was wrong, for the usage line.
class EUsage : public Exception {
public:
    explicit EUsage(const std::string& message) : Exception(message, FailureKind::Usage) {}
};

struct BatchOptions {
    std::vector<std::string> decks;     // files and folders, as given
    std::optional<std::string> output;  // the folder for every deck's folder
    std::string prefix = "Image_";
    int width = 1920;
    int height = 1080;
    int jobs = 1;
    bool overwrite = false;
    bool steps = false;  // a picture per step of each slide
    int timeout = 60;    // seconds a deck may take, besides 5 s a slide or picture
    int memory = 2048;   // MiB of data each deck's office may have
    bool json = false;
    bool quiet = false;
    bool help = false;     // the help was asked for: print it, run nothing
    bool version = false;  // likewise the version
};

inline constexpr int kSmallestWidth = 320, kSmallestHeight = 240;
inline constexpr int kLargestWidth = 7680, kLargestHeight = 4320;
// An office needs this much to show a deck at all; the most is what the kernel can bound.
inline constexpr int kLeastMemory = 256, kMostMemory = 1 << 20;
inline constexpr int kMostTimeout = 86400;

// `arguments` without the program's name, each byte of them one character (argumentsOf);
// `cores` is the default for --jobs.
BatchOptions parseBatchOptions(const QStringList& arguments, int cores);
// The command line as bytes: a name need not be UTF-8, and every byte of it comes back.
QStringList argumentsOf(int argc, char** argv);
inline std::string bytesOf(const QString& argument) { return argument.toLatin1().toStdString(); }
std::string batchHelp();
// `parser`'s help text with `usageLine` for its first line.
std::string helpUnder(const char* usageLine, const QCommandLineParser& parser);
// An option's number from 1, and its MiB ("1536", "1536M", "2G"); EUsage naming `what`.
int positive(const QString& text, const char* what);
int mebibytes(const QString& text);
// The pictures' size, "WIDTHxHEIGHT", within the bounds above.
std::pair<int, int> pictureSize(const QString& text);
inline constexpr const char* kUsageLine = "Usage: vistrello-batch [OPTION]... DECK...";

}  // namespace vistrello::batch
