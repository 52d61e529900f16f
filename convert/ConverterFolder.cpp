#include "ConverterFolder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "Exceptions.h"
#include "OfficeSandbox.h"
#include "PictureFolder.h"
#include "ShowCopy.h"
#include "UserFolders.h"

namespace vistrello::convert {

namespace {

namespace fs = std::filesystem;

// Named by what it is, whatever the deck's own name says; a PowerPoint file as a show
// (".pps"), which the driver opens as it is, with no show copy made beside it.
std::string copyNameFor(const impress::DeckKind& kind) {
    const std::string_view first = kind.extensions.substr(0, kind.extensions.find(' '));
    return "deck" + std::string(first == ".ppt" ? ".pps" : first);
}

}  // namespace

ConverterFolder ConverterFolder::make() {
    const std::string parent = userCacheFolder() + "/vistrello/converters";
    try {
        makeFoldersOnTheWay(parent);
    } catch (const Exception& error) {
        // Thrown again with another kind: no deck is to blame when the cache folder cannot be had.
        throw Exception("cannot make a converter's folder: " + error.reason(),
                        FailureKind::OfficeUnavailable);
    }
    // Done before this converter's own folder exists, so the sweep cannot meet it.
    removeAbandoned(parent, "converter");
    // Made 0700: the deck and the office's pipe name are this user's alone.
    HeldFolder folder = HeldFolder::make(parent, "converter");
    if (!folder.made())
        throw Exception(
            "cannot make a converter's folder in " + parent + ": " + std::strerror(errno),
            FailureKind::OfficeUnavailable);
    return ConverterFolder(std::move(folder));
}

std::string ConverterFolder::copyIn(const std::string& deck, const impress::DeckKind& kind) const {
    const std::string copy = path() + "/" + copyNameFor(kind);
    try {
        writeShowCopy(deck, copy);
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // The converter's folder could not take it: the deck is not at fault.
        if (code == ENOSPC || code == EDQUOT || code == EROFS || code == EFBIG)
            throw Exception(
                "its copy cannot be written in the converter's folder: " + error.code().message(),
                FailureKind::OfficeUnavailable);
        if (code == EINVAL)
            throw Exception("it is not a regular file (a FIFO, a device or a socket)",
                            FailureKind::NotPresentation);
        throw Exception("cannot read it: " + error.code().message(), FailureKind::DeckMissing);
    }
    return copy;
}

void ConverterFolder::handToOffice(const std::string& copy) const {
    // With no such user to hand it to, the copy keeps its owner.
    if (const auto nobody = impress::unprivilegedUser())
        if (::lchown(copy.c_str(), nobody->uid, nobody->gid) != 0)
            throw Exception("its copy cannot be given to the office's user: " +
                                std::string(std::strerror(errno)),
                            FailureKind::OfficeUnavailable);
}

// The result is ignored: a copy already gone is no error.
void ConverterFolder::removeCopy(const std::string& copy) const { ::unlink(copy.c_str()); }

}  // namespace vistrello::convert
