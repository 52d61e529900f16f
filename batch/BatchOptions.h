#pragma once

// The command line of vistrello-batch.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeckRequest.h"

namespace vistrello::batch {

using convert::argumentsOf;
using convert::bytesOf;
using convert::EUsage;
using convert::helpUnder;
using convert::mebibytes;
using convert::pictureSize;
using convert::positive;

struct BatchOptions {
    std::vector<std::string> decks;     // files and folders, as given
    std::optional<std::string> output;  // the folder for every deck's folder
    // Each deck's pictures, and its bounds: its time besides 5 s a slide or picture, and the
    // MiB of data its office may have.
    convert::DeckOptions deck;
    int jobs = 1;
    bool json = false;
    bool quiet = false;
    bool recursive = false;  // a folder's folders are read too, mirrored under `output`
    bool help = false;       // the help was asked for: print it, run nothing
    bool version = false;    // likewise the version
};

// `arguments` without the program's name, each byte of them one character (argumentsOf);
// `cores` is the default for --jobs.
BatchOptions parseBatchOptions(const QStringList& arguments, int cores);
std::string batchHelp();
inline constexpr const char* kUsageLine = "Usage: vistrello-batch [OPTION]... DECK...";

}  // namespace vistrello::batch
