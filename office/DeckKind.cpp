/*
 * Tells by content which presentation kind a file is, and answers questions about names, media
 * types and help texts from the same table. A file is opened as a container and goes to one of
 * three readers, for an OLE storage, a ZIP package or a plain file; each gives a pointer into the
 * static table, which the caller must not free, or null. After a null, whyNoKind tells a broken
 * container from content of another sort. Names and file text are lowered before they are
 * compared, so the table's extensions and media types, and the strings searched for, must be
 * lower-case.
 */
#include "DeckKind.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

#include "AsciiText.h"
#include "PackageReading.h"

namespace vistrello::impress {

namespace {

// Indexes into kKinds: the order here must be that of its rows, or a file is reported as another
// kind.
enum Row { kPowerPoint, kOldPowerPoint, kOoxml, kOpenDocument, kFlatOpenDocument };

constexpr std::array<DeckKind, 5> kKinds{{
    {"PowerPoint 97-2003", ".ppt .pps .pot", "application/vnd.ms-powerpoint", "MS PowerPoint 97"},
    // Read by libmwaw, as the office's own export reads them.
    {"PowerPoint 4.0 and 95", ".ppt .pot", "application/vnd.ms-powerpoint", "PowerPoint 3"},
    {"PowerPoint 2007 and later (OOXML)", ".pptx .pptm .ppsx .ppsm .potx .potm",
     "application/vnd.openxmlformats-officedocument.presentationml.presentation "
     "application/vnd.openxmlformats-officedocument.presentationml.slideshow "
     "application/vnd.openxmlformats-officedocument.presentationml.template "
     "application/vnd.ms-powerpoint.presentation.macroenabled.12 "
     "application/vnd.ms-powerpoint.slideshow.macroenabled.12 "
     "application/vnd.ms-powerpoint.template.macroenabled.12",
     "Impress MS PowerPoint 2007 XML"},
    {"OpenDocument", ".odp .otp",
     "application/vnd.oasis.opendocument.presentation "
     "application/vnd.oasis.opendocument.presentation-template",
     "impress8"},
    {"flat OpenDocument", ".fodp", "application/vnd.oasis.opendocument.presentation-flat-xml",
     "OpenDocument Presentation Flat XML"},
}};

// A package's own description of itself is small; more is not read.
constexpr gsf_off_t kDescriptionLimit = 1 << 20;

// The words of a space-separated list.
template <typename Each>
bool anyWord(std::string_view words, Each each) {
    // Stops at the first word that `each` accepts. For ".odp .otp" it passes ".odp", drops five
    // characters, then passes ".otp"; with no space left the whole rest is the word.
    while (!words.empty()) {
        const auto space = words.find(' ');
        if (each(words.substr(0, space))) return true;
        words.remove_prefix(space == std::string_view::npos ? words.size() : space + 1);
    }
    return false;
}

// Only the end of a match is checked: ".ppt" is not found in ".pptx", as an 'x' follows, but is in
// ".ppt, .pps". The start needs no check while the words begin with a dot.
bool hasWord(std::string_view list, std::string_view word) {
    for (std::size_t at = list.find(word); at != std::string_view::npos;
         at = list.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if (end == list.size() || list[end] == ',' || list[end] == ' ') return true;
    }
    return false;
}

// The part's first bytes, lowered; empty when there is no such part.
std::string partText(GsfInfile* package, const char* name) {
    const Input part(gsf_infile_child_by_name(package, name));
    if (!part) return {};
    // A part over 1 MiB is cut, not refused: what stands after that is not seen.
    const gsf_off_t size = std::min(gsf_input_size(part.get()), kDescriptionLimit);
    if (size <= 0) return {};
    // With no buffer given, the bytes belong to the input, so they are copied into a string before
    // `part` goes.
    const guint8* bytes = gsf_input_read(part.get(), static_cast<size_t>(size), nullptr);
    return bytes ? lowered({reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)})
                 : std::string();
}

bool holdsAny(const std::string& text, std::initializer_list<std::string_view> needles) {
    return std::any_of(needles.begin(), needles.end(),
                       [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// The closing quote is part of each needle: without it the first would also match longer types
// that begin alike, such as the flat kind's.
const std::initializer_list<std::string_view> kOpenDocumentTypes = {
    "application/vnd.oasis.opendocument.presentation\"",
    "application/vnd.oasis.opendocument.presentation-template\""};

// Content types are tried first, then the mimetype part, then the manifest. The needles end in
// "main+xml" because a deck merely embedded in another package is listed there by its bare type.
const DeckKind* kindOfPackage(GsfInfile* zip) {
    // The main part's type, in a deck, a show, a template, with macros or without.
    if (holdsAny(
            partText(zip, "[Content_Types].xml"),
            {"presentationml.presentation.main+xml", "presentationml.slideshow.main+xml",
             "presentationml.template.main+xml", "ms-powerpoint.presentation.macroenabled.main+xml",
             "ms-powerpoint.slideshow.macroenabled.main+xml",
             "ms-powerpoint.template.macroenabled.main+xml"}))
        return &kKinds[kOoxml];
    std::string mimetype = partText(zip, "mimetype");
    // A line end after the type would come between it and the quote added below, and the needle
    // would not match.
    while (!mimetype.empty() && std::isspace(static_cast<unsigned char>(mimetype.back())))
        mimetype.pop_back();
    if (holdsAny(mimetype + "\"", kOpenDocumentTypes)) return &kKinds[kOpenDocument];
    // The mimetype part may be missing; the manifest names the package's type too.
    if (const Input meta(gsf_infile_child_by_name(zip, "META-INF")); meta && isFolder(meta.get()))
        if (holdsAny(partText(GSF_INFILE(meta.get()), "manifest.xml"), kOpenDocumentTypes))
            return &kKinds[kOpenDocument];
    return nullptr;
}

const DeckKind* kindOfStorage(GsfInfile* storage) {
    // An OOXML package encrypted with a password: the office's reading of it says so.
    if (const Input package(gsf_infile_child_by_name(storage, "EncryptedPackage")); package)
        return &kKinds[kOoxml];
    // From PowerPoint 97 on, the current user is a record of its own (type 0x0FF6); before,
    // a name alone.
    if (const Input document(gsf_infile_child_by_name(storage, "PowerPoint Document")); document) {
        // The type is a little-endian number in bytes 2 and 3, hence F6 before 0F. A stream that
        // is missing or shorter than four bytes counts as the old kind.
        const Input user(gsf_infile_child_by_name(storage, "Current User"));
        const guint8* head = user && gsf_input_size(user.get()) >= 4
                                 ? gsf_input_read(user.get(), 4, nullptr)
                                 : nullptr;
        return head && head[2] == 0xF6 && head[3] == 0x0F ? &kKinds[kPowerPoint]
                                                          : &kKinds[kOldPowerPoint];
    }
    if (const Input document(gsf_infile_child_by_name(storage, "PP40")); document)
        return &kKinds[kOldPowerPoint];
    return nullptr;
}

const DeckKind* kindOfFlatFile(GsfInput* file) {
    const gsf_off_t size = std::min<gsf_off_t>(gsf_input_size(file), 64 * 1024);
    // The seek returns true on failure. Reading starts at the beginning, wherever the input stood
    // before.
    if (size <= 0 || gsf_input_seek(file, 0, G_SEEK_SET)) return nullptr;
    const guint8* bytes = gsf_input_read(file, static_cast<size_t>(size), nullptr);
    if (!bytes) return nullptr;
    const std::string head =
        lowered({reinterpret_cast<const char*>(bytes), static_cast<size_t>(size)});
    // The first character that is neither white space nor a byte order mark must be the first '<'.
    // A mark and then "<?xml" gives 3 for both and goes on; text before the markup gives two
    // different positions and null.
    const auto root = head.find("<office:document");
    if (root == std::string::npos ||
        head.find_first_not_of(" \t\r\n\xef\xbb\xbf") != head.find('<'))
        return nullptr;
    // The root's own attribute, not a later element's.
    const auto rootEnd = head.find('>', root);
    // Where no '>' comes within the 64 KiB read, the rest of what was read stands for the tag.
    const std::string rootTag =
        head.substr(root, rootEnd == std::string::npos ? rootEnd : rootEnd - root);
    return rootTag.find("office:mimetype=\"application/vnd.oasis.opendocument.presentation\"") !=
                   std::string::npos
               ? &kKinds[kFlatOpenDocument]
               : nullptr;
}

}  // namespace

std::span<const DeckKind> deckKinds() { return kKinds; }

const DeckKind* kindOfFile(const std::string& path) {
    const Container container = openContainer(path);
    if (!container.file) return nullptr;
    // The raw pointers handed on are owned by `container`, which lives until the reader has
    // returned.
    if (container.storage) return kindOfStorage(container.storage.get());
    if (container.zip) return kindOfPackage(container.zip.get());
    return kindOfFlatFile(container.file.get());
}

bool hasDeckExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return false;
    // The last dot counts and stays in the extension, as in the table: "Show.PPTX" gives ".pptx".
    // Whole words are compared, so ".ppt" does not pass for ".pptx".
    const std::string extension = lowered(name.substr(dot));
    return std::any_of(kKinds.begin(), kKinds.end(), [&](const DeckKind& kind) {
        return anyWord(kind.extensions, [&](std::string_view word) { return word == extension; });
    });
}

bool isDeckMediaType(std::string_view contentType) {
    // "application/vnd.ms-powerpoint ; x=1" is cut at the semicolon, and then the space before it
    // goes.
    std::string type = lowered(contentType.substr(0, contentType.find(';')));
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return std::any_of(kKinds.begin(), kKinds.end(), [&](const DeckKind& kind) {
        return anyWord(kind.mediaTypes, [&](std::string_view word) { return word == type; });
    });
}

std::string deckExtensionsText() {
    std::string text;
    for (const DeckKind& kind : kKinds)
        anyWord(kind.extensions, [&](std::string_view word) {
            // Kinds share extensions: ".ppt" and ".pot" come again in the second row and are left
            // out there.
            if (!hasWord(text, word)) text += (text.empty() ? "" : ", ") + std::string(word);
            // False keeps anyWord going, which serves here as a plain loop over the words.
            return false;
        });
    return text;
}

std::string deckKindLines(std::string_view indent) {
    std::string lines;
    for (const DeckKind& kind : kKinds)
        lines += std::string(indent) + std::string(kind.name) + " (" +
                 std::string(kind.extensions) + ")\n";
    return lines;
}

// To be asked only once kindOfFile gave null: it does not look for a kind itself, and would call a
// sound deck no presentation.
NoKind whyNoKind(const std::string& path) {
    char head[8] = {};
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        const std::size_t got = std::fread(head, 1, sizeof head, file);
        std::fclose(file);
        // Only the bytes really read are compared, so a file shorter than a signature does not
        // match it.
        const std::string_view begins(head, got);
        const bool ole = begins == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        const bool zip = begins.substr(0, 4) == std::string_view("PK\3\4", 4);
        // Opened only where a signature promises a container. One that opens well but holds
        // something else, such as a text document, falls through to the last answer.
        const Container container = ole || zip ? openContainer(path) : Container{};
        if (ole && !container.storage)
            return {FailureKind::Damaged, "the file is damaged: its OLE storage cannot be read"};
        if (zip && !container.zip)
            return {FailureKind::Damaged, "the file is damaged: its ZIP package cannot be read"};
    }
    std::string kinds;
    // Joins the names as "A, B, C, D or E".
    for (std::size_t i = 0; i < kKinds.size(); ++i)
        kinds += std::string(i == 0                   ? ""
                             : i + 1 == kKinds.size() ? " or "
                                                      : ", ") +
                 std::string(kKinds[i].name);
    return {FailureKind::NotPresentation,
            "it is not a presentation: its content is none of " + kinds};
}

}  // namespace vistrello::impress
