#pragma once

// A converter's own folder, under the user's cache folder (or the temporary one): its office's
// profile, and the deck it converts, copied in under a fixed name. Nothing is written beside
// the deck, and the office never sees the deck's own name. Gone with the object.

#include <string>

#include "DeckKind.h"
#include "HeldFolder.h"

namespace vistrello::convert {

class ConverterFolder {
public:
    ConverterFolder() = default;  // none
    // A new one, after removing those that converters killed with their program left;
    // throws Exception (office-unavailable) when it cannot be made.
    static ConverterFolder make();
    // Takes a folder made for this converter by the program, for the converter's side.
    explicit ConverterFolder(std::string made) : folder_(std::move(made)) {}

    const std::string& path() const { return folder_.path(); }
    std::string profile() const { return path() + "/profile"; }
    // Copies `deck` in, its holes left holes, and returns the copy's path: "deck" and its
    // kind's first extension (".pps" for a PowerPoint file: the driver shows it as it is). Throws
    // Exception (deck-missing) when it cannot be read.
    std::string copyIn(const std::string& deck, const impress::DeckKind& kind) const;
    // The copy, as the office is to read it: run as root, its user's.
    void handToOffice(const std::string& copy) const;
    // The copy goes once its deck is done.
    void removeCopy(const std::string& copy) const;

private:
    explicit ConverterFolder(HeldFolder folder) : folder_(std::move(folder)) {}
    HeldFolder folder_;
};

}  // namespace vistrello::convert
