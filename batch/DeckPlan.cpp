/*
 * Turns the paths of a command line into a list of decks, each with the folder for its pictures or
 * the reason it is refused. expandDecks comes first: it replaces a folder by the decks found in it
 * and throws EUsage for one that yields none. planDecks then needs that list whole, because the
 * name of a deck's folder can depend on the other decks of the run. A refused deck keeps its place
 * in the plan and does not stop the others.
 */
#include "DeckPlan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "DeckFile.h"
#include "DeckKind.h"
#include "NamingRule.h"
#include "Progress.h"

namespace vistrello::batch {

namespace fs = std::filesystem;

namespace {

// The names of a folder's entries, in order, each a file or a folder.
struct Entries {
    std::vector<std::string> decks, others, folders;
};

Entries entriesOf(const fs::path& folder) {
    Entries entries;
    std::error_code error;
    // With the error code, a folder that cannot be opened does not throw here: the loop runs over
    // nothing. is_directory follows links, so a linked folder lands in `folders`.
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory(error))
            entries.folders.push_back(name);
        else if (impress::hasDeckExtension(name))
            entries.decks.push_back(name);
        else
            entries.others.push_back(name);
    }
    // A directory gives its entries in no particular order; sorted, the same tree is planned in
    // the same order each time.
    for (auto* names : {&entries.decks, &entries.others, &entries.folders})
        std::sort(names->begin(), names->end());
    return entries;
}

// Appends the folder's own decks first, then those of its folders, depth first. `under` grows by
// one name a level, "2026" and then "2026/q1", and stays empty for decks directly in the folder
// given.
void gather(const fs::path& folder, const std::string& under, bool recursive,
            std::vector<FoundDeck>& decks, int depth) {
    const Entries entries = entriesOf(folder);
    for (const std::string& name : entries.decks)
        decks.push_back({(folder / name).string(), under});
    // A tree is read no deeper than this: a loop of links ends.
    if (!recursive || depth >= 32) return;
    for (const std::string& name : entries.folders) {
        std::error_code error;
        // A linked folder is listed but not entered, so its decks are not found a second time
        // through the link.
        if (fs::is_symlink(folder / name, error)) continue;
        gather(folder / name, under.empty() ? name : under + "/" + name, true, decks, depth + 1);
    }
}

// Says what the folder has instead of decks, naming at most three files. Two text files and a
// folder, not read recursively, give "2 files that are not: a.txt, b.txt; 1 folder, read with
// --recursive".
std::string holdsNone(const std::string& folder, bool recursive) {
    const Entries entries = entriesOf(folder);
    std::string what;
    if (entries.others.empty() && entries.folders.empty())
        return folder + " holds no presentation: it is empty";
    if (!entries.others.empty()) {
        what = std::to_string(entries.others.size()) +
               (entries.others.size() == 1 ? " file that is not: " : " files that are not: ");
        for (std::size_t i = 0; i < entries.others.size() && i < 3; ++i)
            what += (i ? ", " : "") + printable(entries.others[i]);
        if (entries.others.size() > 3) what += ", \u2026";
    }
    if (!entries.folders.empty())
        what += (what.empty() ? "" : "; ") + std::to_string(entries.folders.size()) +
                (entries.folders.size() == 1 ? " folder" : " folders") +
                (recursive ? " holding none either" : ", read with --recursive");
    return printable(folder) + " holds no presentation (" + what + ")";
}

}  // namespace

std::vector<FoundDeck> expandDecks(const std::vector<std::string>& arguments, bool recursive) {
    std::vector<FoundDeck> decks;
    for (const std::string& argument : arguments) {
        std::error_code error;
        if (!fs::is_directory(argument, error)) {
            // Kept even if nothing is there: planDecks turns such a path into the refusal of that
            // one deck.
            decks.push_back({argument});
            continue;
        }
        const std::size_t before = decks.size();
        gather(argument, {}, recursive, decks, 0);
        if (decks.size() == before) throw convert::EUsage(holdsNone(argument, recursive));
    }
    return decks;
}

namespace {

// Empty when the deck is to be tried. The file is checked before its kind, so a missing deck is
// told as missing, not as no presentation.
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

std::vector<PlannedDeck> planDecks(const std::vector<FoundDeck>& decks,
                                   const std::optional<std::string>& output) {
    std::error_code error;
    // One spelling for each place, links resolved, so that two ways of writing a path compare
    // equal. The weak form also takes a folder that does not exist yet.
    const auto key = [&](const std::string& path) {
        return fs::weakly_canonical(fs::absolute(path), error).string();
    };
    const auto folderOf = [&](const FoundDeck& found) {
        // If the deck's name leaves nothing for the folder, the path ends in a slash, beside the
        // deck and under `output` alike; `nameless` below relies on that.
        const std::string beside =
            outputFolderFor(fs::absolute(found.path, error).lexically_normal());
        return output ? (fs::path(*output) / found.under / fs::path(beside).filename()).string()
                      : beside;
    };
    // Decks of the run that the window's rule gives one folder (talk.ppt and talk.pptx) each
    // get one named with their extension as well, whatever their order.
    std::map<std::string, std::set<std::string>> sharing;
    // A first pass over all the decks, since the first of two that share a folder must be renamed
    // too. The set holds deck keys, so one deck named twice counts once.
    for (const FoundDeck& found : decks) sharing[key(folderOf(found))].insert(key(found.path));
    std::vector<PlannedDeck> planned;
    // Holds the final folders of decks not refused so far, so a refused deck blocks no other. With
    // an output folder, a/talk.pptx and b/talk.pptx both become talk-pptx, and the second is
    // refused.
    std::set<std::string> taken;
    for (const FoundDeck& found : decks) {
        const std::string& deck = found.path;
        std::string folder = folderOf(found);
        // "..pptx" would give its pictures to the folder it is in.
        const bool nameless = folder.back() == '/';
        const std::string extension = fs::path(deck).extension().string();
        // Looked up by the plain folder, before the suffix: talk.ppt and talk.pptx get talk-ppt
        // and talk-pptx, while a deck alone in its folder keeps the plain name.
        if (!nameless && extension.size() > 1 && sharing[key(folder)].size() > 1)
            folder += "-" + extension.substr(1);
        // symlink_status does not follow a link, so even a link that leads nowhere counts as a
        // folder that was there.
        PlannedDeck entry{deck, folder, refusalOf(deck),
                          fs::symlink_status(folder, error).type() != fs::file_type::not_found};
        if (!entry.refusal && nameless)
            entry.refusal = convert::Failure{FailureKind::Usage,
                                             "its name gives its folder no name: it is only dots "
                                             "and spaces before its extension"};
        // The same deck named twice.
        if (!entry.refusal && !taken.insert(key(folder)).second)
            entry.refusal =
                convert::Failure{FailureKind::FolderTaken,
                                 "its folder " + folder + " is another deck's of this run"};
        planned.push_back(entry);
    }
    return planned;
}

}  // namespace vistrello::batch
