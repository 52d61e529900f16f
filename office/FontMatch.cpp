#include "FontMatch.h"

#include <fontconfig/fontconfig.h>

#include "AsciiText.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace vistrello::impress {

namespace {

// unique_ptr does not call its deleter on null, so a pattern that could not be made needs no care
// here.
struct PatternGone {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternGone>;

// The code points of UTF-8 text, a malformed byte passed over.
std::vector<FcChar32> codePoints(const std::string& text) {
    std::vector<FcChar32> points;
    for (std::size_t at = 0; at < text.size();) {
        FcChar32 point = 0;
        const int length = FcUtf8ToUcs4(reinterpret_cast<const FcChar8*>(text.data() + at), &point,
                                        static_cast<int>(text.size() - at));
        // Stepping one byte on a failure lets the reading pick up again at the next good
        // character: "a", a byte FF and "b" give two points.
        if (length <= 0) {
            ++at;
            continue;
        }
        points.push_back(point);
        at += static_cast<std::size_t>(length);
    }
    return points;
}

// The family the system gives for `asked`: its own where it is installed.
std::string matchOf(const AskedFont& asked) {
    const std::string& family = asked.family;
    // Fontconfig's default configuration is loaded once, and is not for two threads at once.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    const Pattern pattern(FcPatternCreate());
    if (!pattern) return {};
    FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    if (FcCharSet* characters = FcCharSetCreate()) {
        // Spaces and control characters are left out, so the match weighs only characters that
        // need a glyph.
        for (const FcChar32 point : codePoints(asked.sample))
            if (point > 0x20) FcCharSetAddChar(characters, point);
        // The pattern keeps its own hold on the set, so ours is released at once.
        FcPatternAddCharSet(pattern.get(), FC_CHARSET, characters);
        FcCharSetDestroy(characters);
    }
    // Both substitutions have to come before the match: they apply the configured aliases, then
    // fill in what the pattern leaves unset.
    FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    const Pattern found(FcFontMatch(nullptr, pattern.get(), &result));
    FcChar8* name = nullptr;
    if (!found || FcPatternGetString(found.get(), FC_FAMILY, 0, &name) != FcResultMatch) return {};
    // A font's family may have several names; any one of them is the one asked.
    for (int i = 0; FcPatternGetString(found.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i)
        if (lowered(reinterpret_cast<const char*>(name)) == lowered(family)) return family;
    // The loop leaves `name` at the last family name, so the first is fetched again. It belongs to
    // `found` and is copied into the result before that is freed.
    FcPatternGetString(found.get(), FC_FAMILY, 0, &name);
    return reinterpret_cast<const char*>(name);
}

}  // namespace

std::vector<MissingFont> missingFonts(const std::vector<AskedFont>& asked) {
    std::vector<MissingFont> missing;
    std::vector<std::string> seen;
    for (const AskedFont& font : asked) {
        const std::string key = lowered(font.family);
        // A family is looked up once whatever its case, with the spelling and sample of its first
        // mention; an empty name is passed over.
        if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        const std::string match = matchOf(font);
        if (lowered(match) != key) missing.push_back({font.family, match});
    }
    return missing;
}

std::optional<std::string> missingFontsWarning(const std::vector<AskedFont>& asked) {
    const auto missing = missingFonts(asked);
    if (missing.empty()) return std::nullopt;
    std::string text = missing.size() == 1 ? "it asks for a font this machine has not: "
                                           : "it asks for fonts this machine has not: ";
    // Missing A, shown in X, and B, with no match, end the text as "A (shown in X), B".
    for (std::size_t i = 0; i < missing.size(); ++i)
        text += (i ? ", " : "") + missing[i].asked +
                (missing[i].shownIn.empty() ? "" : " (shown in " + missing[i].shownIn + ")");
    return text;
}

}  // namespace vistrello::impress
