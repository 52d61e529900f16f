#include "DeckPlan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "NamingRule.h"

namespace vistrello::batch {

namespace fs = std::filesystem;

bool isPresentationName(const std::string& path) {
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".ppt" || extension == ".pps" || extension == ".pptx" ||
           extension == ".ppsx" || extension == ".odp";
}

std::vector<std::string> expandDecks(const std::vector<std::string>& arguments) {
    std::vector<std::string> decks;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            decks.push_back(argument);
            continue;
        }
        std::vector<std::string> inside;
        for (const auto& entry : fs::directory_iterator(argument, error))
            if (isPresentationName(entry.path().string()) && !entry.is_directory(error))
                inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        decks.insert(decks.end(), inside.begin(), inside.end());
    }
    return decks;
}

namespace {

std::string refusalOf(const std::string& deck) {
    struct stat info {};
    if (::stat(deck.c_str(), &info) != 0)
        return errno == ENOENT ? "it does not exist" : std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return "it is not a regular file";
    if (!isPresentationName(deck))
        return "it is not a presentation (.ppt, .pps, .pptx, .ppsx, .odp)";
    return {};
}

}  // namespace

std::vector<PlannedDeck> planDecks(const std::vector<std::string>& decks,
                                   const std::optional<std::string>& output) {
    std::vector<PlannedDeck> planned;
    std::set<std::string> taken;
    for (const std::string& deck : decks) {
        std::error_code error;
        const std::string beside = outputFolderFor(fs::absolute(deck, error).lexically_normal());
        const std::string folder =
            output ? (fs::path(*output) / fs::path(beside).filename()).string() : beside;
        PlannedDeck entry{deck, folder, refusalOf(deck)};
        if (entry.refusal.empty()) {
            const std::string key = fs::weakly_canonical(fs::absolute(folder), error).string();
            if (!taken.insert(key).second)
                entry.refusal = "its folder " + folder + " is another deck's of this run";
        }
        planned.push_back(entry);
    }
    return planned;
}

}  // namespace vistrello::batch
