/*
 * Answers three questions about a deck straight from its file: whether it has slides, how many,
 * and whether it must be refused before the office opens it. scanDeck picks a scanner by
 * container: OLE storage goes to the PowerPoint 97 records, a zip to its main XML part, and
 * another file is read as flat OpenDocument. Each scanner returns a Scan, whose `whole` flag
 * separates a true count from one that was cut short. The refusal goes its own way through the
 * same container, looking for encryption, then at inflated sizes, then at the sizes pictures
 * declare.
 */
#include "SlideList.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "PackageReading.h"

namespace vistrello::impress {

namespace {

// ---- XML parts: the first slide element, streamed --------------------------------------

struct Element {
    std::string_view ns, name;
};

// Where the slides of a kind of part stand: children of `list`, at depth `depth`, in a part
// whose root is `root` (each one of two names). Without `list`, a part of `needsList` is not
// a presentation's.
struct SlideRule {
    // Two names each, as OOXML has a transitional and a strict namespace and OpenDocument two
    // roots; where one name is enough it is given twice.
    std::array<Element, 2> root, list, slide;
    // Counted from the root at 0: presentation, sldIdLst, sldId puts an OOXML slide at 2;
    // document-content, body, presentation, page puts an OpenDocument one at 3.
    int depth;
    bool needsList;
};

constexpr std::string_view kPml = "http://schemas.openxmlformats.org/presentationml/2006/main";
constexpr std::string_view kPmlStrict = "http://purl.oclc.org/ooxml/presentationml/main";
constexpr std::string_view kOffice = "urn:oasis:names:tc:opendocument:xmlns:office:1.0";
constexpr std::string_view kDraw = "urn:oasis:names:tc:opendocument:xmlns:drawing:1.0";

constexpr SlideRule kOoxml{{{{kPml, "presentation"}, {kPmlStrict, "presentation"}}},
                           {{{kPml, "sldIdLst"}, {kPmlStrict, "sldIdLst"}}},
                           {{{kPml, "sldId"}, {kPmlStrict, "sldId"}}},
                           2,
                           false};
// The content of a package, or a flat file: the same body, under another root.
constexpr SlideRule kOpenDocument{{{{kOffice, "document-content"}, {kOffice, "document"}}},
                                  {{{kOffice, "presentation"}, {kOffice, "presentation"}}},
                                  {{{kDraw, "page"}, {kDraw, "page"}}},
                                  3,
                                  true};

// Compares the namespace's URI, not its prefix, which a file may choose freely. An element without
// a namespace matches nothing.
bool is(xmlTextReaderPtr reader, const std::array<Element, 2>& any) {
    const auto* ns = reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(reader));
    const auto* name = reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader));
    if (!ns || !name) return false;
    for (const Element& element : any)
        if (element.ns == ns && element.name == name) return true;
    return false;
}

// What a scan found: the slides counted, and whether the list was read to its end.
struct Scan {
    // The defaults mean that nothing could be read, which is not the same as no slides: that is 0
    // with `whole` true.
    int slides = 0;
    bool whole = false;
};

// Up to `most` slides of the part's list.
Scan scanPart(GsfInput* part, const SlideRule& rule, int most) {
    Source source{part};
    const Reader reader = readerOf(source);
    if (!reader) return {};
    bool inList = false, listSeen = false;
    int result, slides = 0;
    while ((result = xmlTextReaderRead(reader.get())) == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
        const int depth = xmlTextReaderDepth(reader.get());
        if (depth == 0 && !is(reader.get(), rule.root)) return {};
        // Each element at the list's depth sets inList anew, so a sibling after the list turns it
        // off and its children are not counted; listSeen stays true once set.
        if (depth == rule.depth - 1)
            listSeen |= inList = is(reader.get(), rule.list);
        else if (depth == rule.depth && inList && is(reader.get(), rule.slide) && ++slides >= most)
            return {slides, false};
    }
    // The reader returns 0 at a clean end and -1 on broken XML. An OOXML presentation without a
    // slide list is an empty deck, while an OpenDocument part without office:presentation, such as
    // a text document, is left unread.
    return {slides, result == 0 && !source.overLimit && (listSeen || !rule.needsList)};
}

// ---- PowerPoint 97: the slide list of the current document container -------------------

struct Record {
    std::uint16_t instance = 0, type = 0;
    std::uint32_t length = 0;
};

constexpr std::uint16_t kDocument = 0x03E8, kSlideList = 0x0FF0, kSlidePersist = 0x03F3,
                        kUserEdit = 0x0FF5, kPersistDirectory = 0x1772;
constexpr std::uint32_t kPlainToken = 0xE391C05F, kEncryptedToken = 0xF3D1C4DF;

// The top byte is widened to unsigned before its shift, as 0x80 or more would not fit a signed int
// there. The bytes 10 27 00 00 give 10000.
std::uint32_t little(const guint8* bytes) {
    return bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// The stream's bytes at `offset`, or nothing when they are not all there.
const guint8* bytesAt(GsfInput* stream, gsf_off_t offset, size_t count) {
    // The pointer returned belongs to the stream and holds until its next read, so callers take
    // what they need before they read again.
    if (offset < 0 || offset + static_cast<gsf_off_t>(count) > gsf_input_size(stream))
        return nullptr;
    if (gsf_input_seek(stream, offset, G_SEEK_SET)) return nullptr;
    return gsf_input_read(stream, count, nullptr);
}

// The header is 8 bytes: 4 bits of version, dropped here, 12 of instance, 16 of type, 32 of
// length. 0F 00 F0 0F 20 00 00 00 is instance 0, type 0x0FF0, length 32. False also when the body
// would run past the stream's end.
bool recordAt(GsfInput* stream, gsf_off_t offset, Record& record) {
    const guint8* header = bytesAt(stream, offset, 8);
    if (!header) return false;
    record = {static_cast<std::uint16_t>((header[0] | header[1] << 8) >> 4),
              static_cast<std::uint16_t>(header[2] | header[3] << 8), little(header + 4)};
    return offset + 8 + static_cast<gsf_off_t>(record.length) <= gsf_input_size(stream);
}

// Where persist object `id` stands, from the newest edit that places it.
gsf_off_t persistOffset(GsfInput* document, std::uint32_t edit, std::uint32_t& id) {
    // Edits link back to older ones by offset; an offset met twice ends the walk, so a chain that
    // loops cannot hang it.
    std::set<std::uint32_t> seen;
    bool first = true;
    while (seen.insert(edit).second) {
        Record record;
        const guint8* atom =
            recordAt(document, edit, record) && record.type == kUserEdit && record.length >= 20
                ? bytesAt(document, edit + 8, 20)
                : nullptr;
        if (!atom) return -1;
        // The stream's buffer is reused by the next read: the atom's fields are taken now.
        if (first) id = little(atom + 16);
        // The document's id comes from the newest edit alone; the older ones are searched for that
        // same id.
        first = false;
        const std::uint32_t previous = little(atom + 8), directory = little(atom + 12);
        Record list;
        if (!recordAt(document, directory, list) || list.type != kPersistDirectory) return -1;
        for (gsf_off_t at = directory + 8, end = at + list.length; at + 4 <= end;) {
            const guint8* entry = bytesAt(document, at, 4);
            if (!entry) return -1;
            // An entry packs its first id into the low 20 bits and its count into the high 12, and
            // that many offsets follow. 0x00300005 covers ids 5 to 7; id 6 has its offset 8 bytes
            // after the entry's start, and the next entry begins 16 bytes on.
            const std::uint32_t start = little(entry) & 0xFFFFF, count = little(entry) >> 20;
            if (id >= start && id < start + count) {
                const guint8* offset = bytesAt(document, at + 4 + 4 * (id - start), 4);
                return offset ? little(offset) : -1;
            }
            at += 4 + 4 * static_cast<gsf_off_t>(count);
        }
        // The walk goes from new to old, so the first match is the current place; a previous edit
        // of 0 means that there is none older.
        edit = previous;
        if (edit == 0) return -1;
    }
    return -1;
}

Scan scanPowerPoint(GsfInfile* storage, int most) {
    const Input user(gsf_infile_child_by_name(storage, "Current User"));
    const Input document(gsf_infile_child_by_name(storage, "PowerPoint Document"));
    if (!user || !document) return {};
    // Of these 20 bytes, those at 12 hold the token that tells plain from encrypted, and those at
    // 16 the offset of the newest edit in the document stream.
    const guint8* current = bytesAt(user.get(), 0, 20);
    // An encrypted document's containers cannot be read.
    if (!current || little(current + 12) != kPlainToken) return {};
    std::uint32_t id = 0;
    const gsf_off_t at = persistOffset(document.get(), little(current + 16), id);
    Record container;
    if (at < 0 || !recordAt(document.get(), at, container) || container.type != kDocument)
        return {};
    const gsf_off_t end = at + 8 + container.length;
    int slides = 0;
    // Each pass moves on by at least the 8 header bytes, so records of length 0 cannot stall the
    // loop.
    for (gsf_off_t child = at + 8; child + 8 <= end;) {
        Record record;
        if (!recordAt(document.get(), child, record)) return {slides, false};
        // Lists of another instance hold masters or notes, not slides, and are stepped over whole.
        if (record.type == kSlideList && record.instance == 0) {
            const gsf_off_t listEnd = child + 8 + record.length;
            for (gsf_off_t item = child + 8; item + 8 <= listEnd;) {
                Record entry;
                if (!recordAt(document.get(), item, entry)) return {slides, false};
                if (entry.type == kSlidePersist && ++slides >= most) return {slides, false};
                item += 8 + entry.length;
            }
        }
        child += 8 + record.length;
    }
    return {slides, true};
}

Scan scanZip(GsfInfile* zip, int most) {
    // The first relationship that opens decides, even if its part then proves unreadable;
    // content.xml is tried when neither type is there.
    for (const char* type :
         {"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
          "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument"}) {
        const Input main(gsf_open_pkg_open_rel_by_type(GSF_INPUT(zip), type, nullptr));
        if (main) return scanPart(main.get(), kOoxml, most);
    }
    const Input content(gsf_infile_child_by_name(zip, "content.xml"));
    return content ? scanPart(content.get(), kOpenDocument, most) : Scan{};
}

Scan scanDeck(const std::string& path, int most) {
    const Container container = openContainer(path);
    if (!container.file) return {};
    if (container.storage) return scanPowerPoint(container.storage.get(), most);
    if (container.zip) return scanZip(container.zip.get(), most);
    // A flat OpenDocument file is the document itself.
    return scanPart(container.file.get(), kOpenDocument, most);
}

}  // namespace

// One slide is enough, so the scan stops at the first and reports `whole` as false; the count must
// therefore be looked at before the flag.
SlideList readSlideList(const std::string& path) {
    const Scan scan = scanDeck(path, 1);
    if (scan.slides > 0) return SlideList::NotEmpty;
    return scan.whole ? SlideList::Empty : SlideList::Unread;
}

// A count cut short by damage or a limit is dropped for -1 rather than passed on as too low.
int countSlides(const std::string& path) {
    const Scan scan = scanDeck(path, std::numeric_limits<int>::max());
    return scan.whole ? scan.slides : -1;
}

namespace {

// What the package's directory says its parts inflate to.
long long inflatedSize(GsfInfile* package) {
    long long total = 0;
    forEachPart(package, [&total](GsfInput* part, const std::string&) {
        // A negative size counts as 0, so that it cannot lower the total.
        total += std::max<gsf_off_t>(0, gsf_input_size(part));
        return true;
    });
    return total;
}

const DeckRefusal kPassword{FailureKind::Password, "it is protected by a password"};

long long bigEndian(const guint8* bytes, int count) {
    long long value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

// A picture's width and height as its header says them (PNG, JPEG, GIF, BMP); none for a
// part of another kind.
std::optional<std::pair<long long, long long>> declaredSize(GsfInput* part) {
    // A part shorter than 26 bytes counts as no picture; this length covers the fields read below
    // for PNG, GIF and BMP.
    const guint8* head = bytesAt(part, 0, 26);
    if (!head) return std::nullopt;
    if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return std::pair{bigEndian(head + 16, 4), bigEndian(head + 20, 4)};
    // GIF stores its sizes low byte first: 20 03 is 800.
    if (std::memcmp(head, "GIF8", 4) == 0)
        return std::pair{head[6] | head[7] << 8, head[8] | head[9] << 8};
    // A BMP's height is signed, negative when its rows run from the top down: -600 counts as 600.
    if (head[0] == 'B' && head[1] == 'M')
        return std::pair{std::abs(static_cast<std::int32_t>(little(head + 18))),
                         std::abs(static_cast<std::int32_t>(little(head + 22)))};
    if (head[0] != 0xFF || head[1] != 0xD8) return std::nullopt;
    // A JPEG: its markers up to the frame's, which says the size.
    gsf_off_t at = 2;
    // The cap bounds the reads spent on a part that has endless fill bytes or tiny segments.
    for (int markers = 0; markers < 1000; ++markers) {
        // Nine bytes reach just far enough for a frame: marker 2, length 2, precision 1, height 2,
        // width 2.
        const guint8* marker = bytesAt(part, at, 9);
        if (!marker || marker[0] != 0xFF) return std::nullopt;
        const int kind = marker[1];
        if (kind == 0xFF) {  // a fill byte
            ++at;
            continue;
        }
        // C4, C8 and CC lie in the range of the frame markers but start no frame. The height
        // stands before the width, hence the swapped offsets.
        if (kind >= 0xC0 && kind <= 0xCF && kind != 0xC4 && kind != 0xC8 && kind != 0xCC)
            return std::pair{bigEndian(marker + 7, 2), bigEndian(marker + 5, 2)};
        // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
        // puts the next marker at 20.
        at += 2 + bigEndian(marker + 2, 2);
    }
    return std::nullopt;
}

// The first picture of the package that declares more pixels than a picture may have.
std::optional<DeckRefusal> pictureTooLarge(GsfInfile* package) {
    std::optional<DeckRefusal> found;
    forEachPart(package, [&found](GsfInput* part, const std::string& path) {
        const auto size = declaredSize(part);
        if (!size || size->first * size->second <= kMostPicturePixels) return true;
        // The decoded size is reckoned at 4 bytes a pixel: 20000 x 10000 reads as 762.9 MiB.
        found = DeckRefusal{FailureKind::LimitReached,
                            "its picture " + path + " is " + std::to_string(size->first) + " x " +
                                std::to_string(size->second) + " pixels, " +
                                sizeText(4 * size->first * size->second) +
                                " once decoded: more than the " + sizeText(4 * kMostPicturePixels) +
                                " a picture may take"};
        return false;
    });
    return found;
}

}  // namespace

// The unit is chosen before rounding: 1536 gives "1.5 KiB", 1048576 gives "1 MiB", and one byte
// less "1024 KiB". Below 1 KiB the unit stays KiB, so 100 bytes read as "0.1 KiB".
std::string sizeText(long long bytes) {
    const char* unit = bytes >= 1LL << 30 ? "GiB" : bytes >= 1LL << 20 ? "MiB" : "KiB";
    const long long size = bytes >= 1LL << 30 ? 1LL << 30 : bytes >= 1LL << 20 ? 1LL << 20 : 1024;
    const double units = static_cast<double>(bytes) / static_cast<double>(size);
    char number[32];
    std::snprintf(number, sizeof number, "%.1f", units);
    std::string text = number;
    if (text.ends_with(".0")) text.resize(text.size() - 2);
    return text + " " + unit;
}

// No value means no reason to refuse was found, which is also the answer for a file that is
// neither OLE nor zip.
std::optional<DeckRefusal> refusalBeforeOffice(const std::string& path) {
    const Container container = openContainer(path);
    if (container.storage) {
        // An encrypted OOXML package is an OLE file holding the package encrypted.
        if (const Input package(
                gsf_infile_child_by_name(container.storage.get(), "EncryptedPackage"));
            package)
            return kPassword;
        const Input user(gsf_infile_child_by_name(container.storage.get(), "Current User"));
        const guint8* current = user ? bytesAt(user.get(), 0, 20) : nullptr;
        if (current && little(current + 12) == kEncryptedToken) return kPassword;
        return std::nullopt;
    }
    if (!container.zip) return std::nullopt;
    const long long packed = std::max<gsf_off_t>(1, gsf_input_size(container.file.get()));
    // The bound grows with the packed size but is at least 1 MiB, as a tiny package of repetitive
    // XML may well inflate many times over; kMostInflated caps it at the top.
    const long long bound = std::min(kMostInflated, std::max(1LL << 20, packed * kMostInflation));
    const long long inflated = inflatedSize(container.zip.get());
    // Tested before the ratio, so that a deck over both limits is refused with the absolute one.
    if (inflated > kMostInflated)
        return DeckRefusal{FailureKind::LimitReached,
                           "it inflates to " + sizeText(inflated) + ": more than the " +
                               sizeText(kMostInflated) + " a deck may hold"};
    if (inflated > bound)
        return DeckRefusal{FailureKind::LimitReached,
                           "it inflates to " + sizeText(inflated) + ": more than " +
                               std::to_string(kMostInflation) + " times its own " +
                               sizeText(packed) + ", which no deck needs"};
    // Comes last, as it reads the first bytes of the parts, while the totals above need just their
    // declared sizes.
    return pictureTooLarge(container.zip.get());
}

}  // namespace vistrello::impress
