#pragma once

// Which fonts this machine has, as its font configuration (which the office asks) answers.

#include <optional>
#include <string>
#include <vector>

namespace vistrello::impress {

// A font as a deck's text asks for it, with some of the text it is asked for.
struct AskedFont {
    std::string family;  // "Calibri"
    std::string sample;  // UTF-8: what of the text the font shows, in part
};

struct MissingFont {
    std::string asked;    // "Calibri"
    std::string shownIn;  // "Carlito": the font the system matches in its place
};

// Those of `asked` the machine has not, in their order, each once: each with the font the
// system gives for its family and its sample's characters (a Chinese text's font is one with
// Chinese glyphs), as the office's own fallback asks it.
std::vector<MissingFont> missingFonts(const std::vector<AskedFont>& asked);

// "it asks for fonts this machine has not: Calibri (shown in Carlito), …"; nothing when it
// has them all.
std::optional<std::string> missingFontsWarning(const std::vector<AskedFont>& asked);

}  // namespace vistrello::impress
