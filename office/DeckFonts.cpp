/*
 * Collects the font families that a loaded deck's slides ask for, each with a short sample of the
 * text set in it. The whole reading runs inside one office.call: a single Walk goes page by page
 * through the shapes, into groups, and from a shape's text down through paragraphs to portions. A
 * portion's text is split by script, and a font is looked up only where the portion has text of
 * that script. The list and the count of portions belong to that one Walk, so duplicates are
 * dropped and the bound holds over the whole deck, not per slide.
 */
#include "DeckFonts.h"

#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/drawing/XShapes.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextRange.hpp>
#include <rtl/ustrbuf.hxx>

#include <algorithm>
#include <chrono>

#include "OfficeProcess.h"
#include "UnoCall.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Reference;
using css::uno::UNO_QUERY;

namespace {

constexpr OfficeStep kFonts{"reading the fonts of its text", 60s};
// A deck of more parts than this is read no further: the fonts met so far stand.
constexpr int kMostPortions = 5000;

enum class Script { Western, Asian, Complex };
constexpr sal_Int32 kSample = 32;

// Each UTF-16 unit belongs to one script at most: Western is what the other two leave above the
// space, digits and punctuation included. U+4E2D is Asian, U+05D0 complex, 'A' Western. Surrogate
// halves are in none, so a character beyond U+FFFF adds nothing to a sample.
bool isScript(sal_Unicode c, Script script) {
    const bool asian = (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
                       (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
    const bool complex = (c >= 0x0590 && c <= 0x08FF) || (c >= 0x0900 && c <= 0x0DFF) ||
                         (c >= 0x0E00 && c <= 0x0EFF);
    const bool western = !asian && !complex && c > 0x20 && (c < 0xD800 || c > 0xDFFF);
    return (script == Script::Asian && asian) || (script == Script::Complex && complex) ||
           (script == Script::Western && western);
}

// What of a portion's text is in `script`, a little of it; empty when none is.
std::string partIn(const rtl::OUString& text, Script script) {
    rtl::OUStringBuffer part;
    // Units of other scripts are passed over and do not end the sample: "Hello 世界" gives "Hello"
    // for Western and "世界" for Asian.
    for (sal_Int32 i = 0; i < text.getLength() && part.getLength() < kSample; ++i)
        if (isScript(text[i], script)) part.append(text[i]);
    return toStdString(part.makeStringAndClear());
}

class Walk {
public:
    std::vector<AskedFont> fonts;

    void shapes(const Reference<css::container::XIndexAccess>& shapes, int depth) {
        // A page's own shapes are at depth 0, so a shape inside eight nested groups is still read
        // and one inside nine is not. The null test covers a query that found no such interface.
        if (!shapes.is() || depth > 8) return;
        for (sal_Int32 i = 0; i < shapes->getCount() && portions_ < kMostPortions; ++i) {
            const css::uno::Any shape = shapes->getByIndex(i);
            // A group holds shapes of its own.
            if (Reference<css::drawing::XShapes> group(shape, UNO_QUERY); group.is()) {
                this->shapes(Reference<css::container::XIndexAccess>(group, UNO_QUERY), depth + 1);
                continue;
            }
            if (Reference<css::text::XText> text(shape, UNO_QUERY); text.is()) paragraphs(text);
        }
    }

private:
    void paragraphs(const Reference<css::text::XText>& text) {
        Reference<css::container::XEnumerationAccess> access(text, UNO_QUERY);
        // Tested before the enumeration, so that shapes without text use up none of the portions
        // allowed.
        if (!access.is() || text->getString().isEmpty()) return;
        const auto each = access->createEnumeration();
        while (each->hasMoreElements() && portions_ < kMostPortions) {
            Reference<css::container::XEnumerationAccess> paragraph(each->nextElement(), UNO_QUERY);
            if (!paragraph.is()) continue;
            const auto inside = paragraph->createEnumeration();
            // A portion counts before it is read, whether it gives a font or not. The count that
            // reaches 5000 ends this loop, then those over paragraphs and shapes, so at most 4999
            // are read.
            while (inside->hasMoreElements() && ++portions_ < kMostPortions) {
                const css::uno::Any portion = inside->nextElement();
                Reference<css::text::XTextRange> range(portion, UNO_QUERY);
                Reference<css::beans::XPropertySet> properties(portion, UNO_QUERY);
                if (!range.is() || !properties.is()) continue;
                const rtl::OUString said = range->getString();
                add(properties, "CharFontName", partIn(said, Script::Western));
                add(properties, "CharFontNameAsian", partIn(said, Script::Asian));
                add(properties, "CharFontNameComplex", partIn(said, Script::Complex));
            }
        }
    }

    void add(const Reference<css::beans::XPropertySet>& properties, const char* which,
             const std::string& sample) {
        rtl::OUString name;
        // The sample is tested first: without text in the script, the office is not asked for that
        // font. The extraction is false when the value is no string.
        if (sample.empty() ||
            !(properties->getPropertyValue(rtl::OUString::createFromAscii(which)) >>= name))
            return;
        // A list of names: the first is the one asked for.
        const std::string font = toStdString(name.getToken(0, ';').trim());
        // Compared by family alone: a font met again keeps its first sample.
        const auto same = [&](const AskedFont& seen) { return seen.family == font; };
        if (!font.empty() && std::none_of(fonts.begin(), fonts.end(), same))
            fonts.push_back({font, sample});
    }

    int portions_ = 0;
};

}  // namespace

std::vector<AskedFont> fontsShown(OfficeProcess& office,
                                  const Reference<css::lang::XComponent>& document) {
    return office.call(kFonts, [&] {
        Walk walk;
        Reference<css::drawing::XDrawPagesSupplier> supplier(document, UNO_QUERY);
        // A document without draw pages gives an empty list, as a deck without text does.
        if (!supplier.is()) return walk.fonts;
        const Reference<css::drawing::XDrawPages> pages = supplier->getDrawPages();
        for (sal_Int32 i = 0; i < pages->getCount(); ++i)
            walk.shapes(Reference<css::container::XIndexAccess>(pages->getByIndex(i), UNO_QUERY),
                        0);
        return walk.fonts;
    });
}

}  // namespace vistrello::impress
