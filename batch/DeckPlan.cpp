#include "DeckPlan.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "DeckFile.h"
#include "DeckKind.h"
#include "NamingRule.h"

namespace vistrello::batch {

namespace fs = std::filesystem;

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
            if (impress::hasDeckExtension(entry.path().filename().string()) &&
                !entry.is_directory(error))
                inside.push_back(entry.path().string());
        std::sort(inside.begin(), inside.end());
        decks.insert(decks.end(), inside.begin(), inside.end());
    }
    return decks;
}

namespace {

std::optional<convert::Failure> refusalOf(const std::string& deck) {
    if (const auto problem = checkDeckFile(deck)) {
        using Cause = DeckFileProblem::Cause;
        // A FIFO or a device is there, and is no presentation.
        if (problem->cause == Cause::NotRegular)
            return convert::Failure{FailureKind::NotPresentation,
                                    "it is not a regular file (a FIFO, a device or a socket)"};
        return convert::Failure{FailureKind::DeckMissing, problem->cause == Cause::Missing
                                                              ? "it does not exist"
                                                              : problem->reason()};
    }
    if (!impress::kindOfFile(deck)) {
        const auto why = impress::whyNoKind(deck);
        return convert::Failure{why.kind, why.reason};
    }
    return std::nullopt;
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
        PlannedDeck entry{deck, folder, refusalOf(deck),
                          fs::symlink_status(folder, error).type() != fs::file_type::not_found};
        // "..pptx" would give its pictures to the folder it is in.
        if (!entry.refusal && beside.back() == '/')
            entry.refusal = convert::Failure{FailureKind::Usage,
                                             "its name gives its folder no name: it is only dots "
                                             "and spaces before its extension"};
        if (!entry.refusal) {
            const std::string key = fs::weakly_canonical(fs::absolute(folder), error).string();
            if (!taken.insert(key).second)
                entry.refusal =
                    convert::Failure{FailureKind::FolderTaken,
                                     "its folder " + folder + " is another deck's of this run"};
        }
        planned.push_back(entry);
    }
    return planned;
}

}  // namespace vistrello::batch
