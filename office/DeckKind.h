#pragma once

// The presentation kinds a deck may be, told by its content: the one table every front end,
// help text and manual takes. A name is only a hint, for choosing files in a folder.

#include <span>
#include <string>
#include <string_view>

#include "Exceptions.h"

namespace vistrello::impress {

struct DeckKind {
    std::string_view name;        // as a warning or a manual names it
    std::string_view extensions;  // the names it goes by, ".ppt .pps .pot"
    std::string_view mediaTypes;  // the Content-Types a client may send it as
    std::string_view filter;      // the office's import filter of its editable kind
};

// PowerPoint 97-2003, PowerPoint 4.0 and 95, OOXML, OpenDocument, flat OpenDocument.
std::span<const DeckKind> deckKinds();

// The kind the file's content is (an OLE file's streams, a package's content types or
// mimetype, a flat file's root), or null. Reads a bounded part of the file; holes in a
// sparse file are never read through.
const DeckKind* kindOfFile(const std::string& path);

// Whether the name ends as one of the kinds' does, in any case.
bool hasDeckExtension(std::string_view name);

// Whether a Content-Type is a presentation's of the table (its parameters aside).
bool isDeckMediaType(std::string_view contentType);

// ".ppt, .pps, .pot, .pptx, …, .fodp", each once: for help texts and reasons.
std::string deckExtensionsText();

// A line a kind, "  OpenDocument (.odp .otp)": for help texts.
std::string deckKindLines(std::string_view indent);

// Why a file of no kind is refused: damaged where it begins as an OLE file or a ZIP package
// does but cannot be read as one, else no presentation.
struct NoKind {
    FailureKind kind;
    std::string reason;
};
NoKind whyNoKind(const std::string& path);

}  // namespace vistrello::impress
