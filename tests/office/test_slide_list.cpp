// The slide list read from the file itself: each kind of file, and the files of strangers.
#include <gsf/gsf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "DeckKind.h"
#include "DeckLinks.h"
#include "FakeDesktop.h"
#include "SlideList.h"

using vistrello::impress::countExternalLinks;
using vistrello::impress::countSlides;
using vistrello::impress::cutExternalLinks;
using vistrello::impress::deckKinds;
using vistrello::impress::kindOfFile;
using vistrello::impress::readSlideList;
using vistrello::impress::refusalBeforeOffice;
using vistrello::impress::SlideList;

namespace {

using Bytes = std::string;

// Writes a zip or OLE file of the named parts; a part's name may hold folders.
void writeContainer(const std::string& path, bool ole, const std::map<std::string, Bytes>& parts) {
    // A failed assertion here returns from this helper, not from the test that called it. The test
    // then goes on with the file missing or incomplete and fails at its own checks.
    GsfOutput* sink = gsf_output_stdio_new(path.c_str(), nullptr);
    ASSERT_NE(sink, nullptr);
    GsfOutfile* root = ole ? gsf_outfile_msole_new(sink) : gsf_outfile_zip_new(sink, nullptr);
    ASSERT_NE(root, nullptr);
    // Open folders by their full path. The root stands under the empty path, so a part whose name
    // has no slash goes straight into it.
    std::map<std::string, GsfOutfile*> folders{{"", root}};
    std::vector<GsfOutput*> opened;
    // The map hands out its parts sorted by name, not in the order a test wrote them, and capitals
    // sort before small letters. Pictures/own.png is thus written before content.xml, and that
    // before mimetype.
    for (const auto& [name, bytes] : parts) {
        std::string folder;
        std::size_t from = 0;
        // Walks the name one slash at a time. For ppt/slides/_rels/slide1.xml.rels it visits ppt,
        // ppt/slides and ppt/slides/_rels, makes those not yet made, and leaves `from` at the
        // start of slide1.xml.rels.
        for (std::size_t slash; (slash = name.find('/', from)) != std::string::npos;
             from = slash + 1) {
            const std::string inner = name.substr(0, slash);
            if (!folders.count(inner)) {
                // The child gets only its own step of the path as its name, since its parent
                // already carries the rest. The map keeps the full path, so folders of the same
                // name under different parents stay apart.
                auto* made = GSF_OUTFILE(gsf_outfile_new_child(
                    folders[folder], name.substr(from, slash - from).c_str(), TRUE));
                folders[inner] = made;
                opened.push_back(GSF_OUTPUT(made));
            }
            folder = inner;
        }
        GsfOutput* part = gsf_outfile_new_child(folders[folder], name.substr(from).c_str(), FALSE);
        gsf_output_write(part, bytes.size(), reinterpret_cast<const guint8*>(bytes.data()));
        // Each part is closed before the next one is begun, so no two parts are open for writing
        // at once.
        gsf_output_close(part);
        g_object_unref(part);
    }
    // Parents were made before their children, so closing in reverse finishes the inner folders
    // before the folders that hold them.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        gsf_output_close(*it);
        g_object_unref(*it);
    }
    // Closing the container closes its file.
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    g_object_unref(sink);
}

// ---- PowerPoint 97 records -----------------------------------------------------------

Bytes u16(unsigned value) { return {char(value & 0xFF), char(value >> 8 & 0xFF)}; }
// Numbers are little-endian, low half first: u32(0x0FF5) gives the bytes F5 0F 00 00. The braces
// in u16 build a string of exactly two bytes, so a zero byte is kept rather than ending the
// string.
Bytes u32(std::uint32_t value) { return u16(value & 0xFFFF) + u16(value >> 16); }
// Eight bytes of header precede the body: a word with the version in its low four bits and the
// instance above them, then the type, then the body's length without the header. Container 0x0FF0
// of instance 1 therefore begins 1F 00 F0 0F.
Bytes record(unsigned type, unsigned instance, const Bytes& body, unsigned version = 0) {
    return u16(version | instance << 4) + u16(type) + u32(static_cast<std::uint32_t>(body.size())) +
           body;
}
// A container's body is further records, and version 0xF in its header sets it apart from a record
// holding plain data.
Bytes container(unsigned type, unsigned instance, const Bytes& body) {
    return record(type, instance, body, 0xF);
}

// A document container listing `slides` slides (and one master, never a slide).
Bytes documentOf(int slides) {
    // A negative count leaves the slide list out altogether, while zero writes one that is there
    // but empty. The master's list has the same type as the slides' and differs in its instance, 1
    // against 0. Sizes matter to the offsets used below: each slide takes 28 bytes, so the
    // document is 100 bytes with no slides, 128 with one and 156 with two.
    Bytes list;
    for (int n = 0; n < slides; ++n) list += record(0x03F3, 0, Bytes(20, '\0'));
    return container(0x03E8, 0,
                     record(0x03E9, 0, Bytes(40, '\0')) +
                         container(0x0FF0, 1, record(0x03F3, 0, Bytes(20, '\0'))) +
                         (slides >= 0 ? container(0x0FF0, 0, list) : Bytes()));
}

// One save of the file, which places a single persist object. The edit written from it names
// object 1 as the document whatever `placed` says, so an edit that places another object leaves
// the document to be found through an earlier edit.
struct Edit {
    std::uint32_t documentAt;  // where the directory places persist object `placed`
    std::uint32_t placed = 1;  // the document's is 1
};

// A "PowerPoint Document" stream of the given documents and edits, oldest first, and the
// offset of its last edit. Each edit is its directory then its atom, after the documents,
// and names the edit before it.
Bytes powerPointStream(const std::vector<Bytes>& documents, const std::vector<Edit>& edits,
                       std::uint32_t& lastEdit) {
    Bytes stream;
    for (const Bytes& document : documents) stream += document;
    // Zero marks the first edit as having none before it. It cannot be mistaken for a real edit's
    // offset, because the documents come first in the stream.
    lastEdit = 0;
    for (const Edit& edit : edits) {
        const auto directory = static_cast<std::uint32_t>(stream.size());
        // The entry's first number packs two values: the object's number in the low 20 bits and
        // how many offsets follow, here one, in the bits above. Object 5 gives 0x00100005.
        stream += record(0x1772, 0, u32(edit.placed | 1u << 20) + u32(edit.documentAt));
        // Kept before `lastEdit` moves on, because the new atom must point back at the older edit
        // and not at itself.
        const std::uint32_t previous = lastEdit;
        lastEdit = static_cast<std::uint32_t>(stream.size());
        // Counted from the end of the atom's 8-byte header, the earlier edit's offset is at 8, the
        // directory's at 12 and the document's object number at 16. A test below overwrites two of
        // these fields in place, so a change to this layout must be carried over there.
        stream += record(0x0FF5, 0,
                         u32(0) + u16(3) + Bytes{0, 3} + u32(previous) + u32(directory) + u32(1) +
                             u32(2) + u32(0) + u16(0) + u16(0));
    }
    return stream;
}

// The size field, 0x14, covers all 20 bytes of the body: itself, the token, the edit's offset and
// eight zeros. With the record's header the stream is 28 bytes long. The tests of protected files
// pass another token.
Bytes currentUser(std::uint32_t edit, std::uint32_t token = 0xE391C05F) {
    return container(0x0FF6, 0, u32(0x14) + u32(token) + u32(edit) + Bytes(8, '\0'));
}

// Each test gets its own fixture and so its own folder object. The helpers put a file in it and
// return the path, which the functions under test take.
class SlideListTest : public ::testing::Test {
protected:
    std::string write(const std::string& name, const Bytes& bytes) {
        const std::string path = folder.file(name);
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string writePowerPoint(const std::string& name, const Bytes& document, const Bytes& user) {
        const std::string path = folder.file(name);
        writeContainer(path, true, {{"Current User", user}, {"PowerPoint Document", document}});
        return path;
    }
    // One document of `slides` slides, in one edit.
    std::string powerPoint(const std::string& name, int slides) {
        std::uint32_t edit = 0;
        // The stream has to be built in a statement of its own, since building it is what sets
        // `edit`. Within one call the arguments could be evaluated in either order, and
        // currentUser might get the old value.
        const Bytes stream = powerPointStream({documentOf(slides)}, {{0}}, edit);
        return writePowerPoint(name, stream, currentUser(edit));
    }
    vistrello::testing::TemporaryFolder folder;
};

// The two marks between percent signs are replaced by relsTo, which counts on their lengths of 6
// and 8 characters.
const char* const kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="%TYPE%" Target="%TARGET%"/></Relationships>)";
const char* const kTransitional =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";

Bytes relsTo(const std::string& target, const std::string& type = kTransitional) {
    Bytes rels = kRels;
    rels.replace(rels.find("%TYPE%"), 6, type);
    rels.replace(rels.find("%TARGET%"), 8, target);
    return rels;
}

// The list goes between a master list and the slide size, where a deck keeps it. The master is in
// every deck made here, so a reader that took masters for slides would find none of them empty.
Bytes presentationXml(
    const std::string& list,
    const std::string& ns = "http://schemas.openxmlformats.org/presentationml/2006/main") {
    return R"(<?xml version="1.0"?><p:presentation xmlns:p=")" + ns +
           R"("><p:sldMasterIdLst><p:sldMasterId id="2147483648"/></p:sldMasterIdLst>)" + list +
           "<p:sldSz cx=\"12192000\" cy=\"6858000\"/></p:presentation>";
}

// The root is document-content for the content part of a package and document for a flat file. A
// draw:page stands among the styles before the body in each of them, so only pages inside the
// presentation element may count as slides.
Bytes openDocument(const std::string& root, const std::string& body) {
    return R"(<?xml version="1.0"?><office:)" + root +
           R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
           R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
           R"(xmlns:xlink="http://www.w3.org/1999/xlink">)"
           R"(<office:automatic-styles><draw:page/></office:automatic-styles><office:body>)" +
           body + "</office:body></office:" + root + ">";
}

// Every file is named wrongly: only its content tells what it is.
TEST_F(SlideListTest, ADeckIsKnownByItsContentWhateverItsName) {
    // The kind of an OOXML file is read from the content type of its main part. The argument
    // begins after "application/", because the macro types continue with a different vendor name
    // than the plain ones.
    const auto types = [](const std::string& mainType) {
        return Bytes(
                   R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                   R"(<Override PartName="/ppt/presentation.xml" ContentType="application/)") +
               mainType + R"("/></Types>)";
    };
    const auto manifest = [](const std::string& type) {
        return R"(<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0">)"
               R"(<manifest:file-entry manifest:full-path="/" manifest:media-type=")" +
               type + R"("/></manifest:manifest>)";
    };
    // The text opens with a UTF-8 byte order mark and an XML declaration, so the root element and
    // its type are not at the very start of the file.
    const auto flat = [](const std::string& type) {
        return "\xef\xbb\xbf<?xml version=\"1.0\"?>\n<office:document "
               "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
               "office:mimetype=\"" +
               type + "\"><office:body/></office:document>";
    };
    const std::string odp = "application/vnd.oasis.opendocument.presentation";
    const std::string pml = "vnd.openxmlformats-officedocument.presentationml.";
    struct Case {
        const char* what;
        int container;  // 0 a zip, 1 an OLE file, 2 the bytes themselves
        std::map<std::string, Bytes> parts;
        const char* kind;  // the office's filter, or none
    };
    const char* const ooxml = "Impress MS PowerPoint 2007 XML";
    // Several cases hold a near miss. The zip of something else has the deck's type as the text of
    // an ordinary part, and one flat text names it on a later element; neither may count. The
    // PowerPoint 97 and 95 files have the same part names and differ in the bytes of Current User,
    // whose lengths are given because zeros would end a literal. An encrypted OOXML deck is an OLE
    // file, yet gets the OOXML filter.
    const std::vector<Case> cases = {
        {"a deck", 0, {{"[Content_Types].xml", types(pml + "presentation.main+xml")}}, ooxml},
        {"a show", 0, {{"[Content_Types].xml", types(pml + "slideshow.main+xml")}}, ooxml},
        {"a template", 0, {{"[Content_Types].xml", types(pml + "template.main+xml")}}, ooxml},
        {"a deck with macros",
         0,
         {{"[Content_Types].xml", types("vnd.ms-powerpoint.presentation.macroEnabled.main+xml")},
          {"ppt/vbaProject.bin", "VBA"}},
         ooxml},
        {"a show with macros",
         0,
         {{"[Content_Types].xml", types("vnd.ms-powerpoint.slideshow.macroEnabled.main+xml")}},
         ooxml},
        {"a template with macros",
         0,
         {{"[Content_Types].xml", types("vnd.ms-powerpoint.template.macroEnabled.main+xml")}},
         ooxml},
        {"a text document",
         0,
         {{"[Content_Types].xml",
           types("vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml")}},
         nullptr},
        {"an OpenDocument deck", 0, {{"mimetype", odp}}, "impress8"},
        {"an OpenDocument template", 0, {{"mimetype", odp + "-template\n"}}, "impress8"},
        {"an OpenDocument without its mimetype",
         0,
         {{"META-INF/manifest.xml", manifest(odp)}},
         "impress8"},
        {"an OpenDocument drawing",
         0,
         {{"mimetype", "application/vnd.oasis.opendocument.graphics"}},
         nullptr},
        {"a zip of something else", 0, {{"notes.txt", odp}}, nullptr},
        {"a PowerPoint 97 file",
         1,
         {{"PowerPoint Document", "x"}, {"Current User", Bytes("\0\0\xF6\x0F\x14\0\0\0", 8)}},
         "MS PowerPoint 97"},
        {"a PowerPoint 95 file",
         1,
         {{"PowerPoint Document", "x"}, {"Current User", Bytes("\x0B\0\0\0Daniel", 10)}},
         "PowerPoint 3"},
        {"a PowerPoint 4.0 file", 1, {{"PP40", "x"}}, "PowerPoint 3"},
        {"an encrypted OOXML deck", 1, {{"EncryptedPackage", "x"}, {"EncryptionInfo", "y"}}, ooxml},
        {"a Word 97 file", 1, {{"WordDocument", "x"}}, nullptr},
        {"a flat deck", 2, {{"", flat(odp)}}, "OpenDocument Presentation Flat XML"},
        {"a flat text", 2, {{"", flat("application/vnd.oasis.opendocument.text")}}, nullptr},
        {"a flat text that speaks of decks",
         2,
         {{"", flat("application/vnd.oasis.opendocument.text") + "<x office:mimetype=\"" + odp +
                   "\"/>"}},
         nullptr},
        {"a PDF", 2, {{"", "%PDF-1.7\n"}}, nullptr},
        {"nothing", 2, {{"", ""}}, nullptr},
    };
    // One name says text and the others name two different deck formats, so each case is tried
    // under at least one name that is wrong for it, and its answer has to be the same under all
    // three.
    for (const char* name : {"deck.txt", "deck.ppt", "deck.odp"}) {
        for (const Case& c : cases) {
            const std::string path = folder.file(name);
            // The path is used again for every case, so the last case's file goes first. Removing
            // a file that is not there, as on the first round, is no error.
            std::filesystem::remove(path);
            if (c.container == 2)
                write(name, c.parts.begin()->second);
            else
                writeContainer(path, c.container == 1, c.parts);
            // The result is a pointer, null for a file that is no deck. The failure text of the
            // second check reads kind->name, which is evaluated only when the check fails, and
            // then the pointer is not null.
            const auto* kind = kindOfFile(path);
            if (c.kind)
                EXPECT_TRUE(kind && kind->filter == c.kind) << c.what << " as " << name;
            else
                EXPECT_EQ(kind, nullptr) << c.what << " as " << name << ": " << kind->name;
        }
    }
}

TEST_F(SlideListTest, ASparseFileIsNoDeckAndIsNeverReadThrough) {
    const std::string path = folder.file("x.pptx");
    { std::ofstream(path, std::ios::binary) << "PK\3\4"; }
    // The file starts as a zip does, and the rest of its 20 GiB reads as zeros. The LL matters: 20
    // << 30 does not fit in an int.
    std::filesystem::resize_file(path, 20LL << 30);
    EXPECT_EQ(kindOfFile(path), nullptr);
}

TEST_F(SlideListTest, TheKindsNameTheirExtensionsAndFilters) {
    for (const auto& kind : deckKinds()) {
        EXPECT_FALSE(kind.filter.empty()) << kind.name;
        // The extensions are one text with spaces between them. In ".ppt .pps" the first round
        // takes 0 to 4 and goes on at 5. The second finds no space, so min puts the end at the
        // size, 9, and `at` becomes 10, which ends the loop.
        for (std::size_t at = 0; at < kind.extensions.size();) {
            const auto end = std::min(kind.extensions.find(' ', at), kind.extensions.size());
            const std::string extension(kind.extensions.substr(at, end - at));
            EXPECT_TRUE(vistrello::impress::hasDeckExtension("A" + extension)) << extension;
            at = end + 1;
        }
    }
    // The comparison is exact, with order and separators, so an extension added to this text or
    // moved within it has to be changed here as well.
    EXPECT_EQ(vistrello::impress::deckExtensionsText(),
              ".ppt, .pps, .pot, .pptx, .pptm, .ppsx, .ppsm, .potx, .potm, .odp, .otp, .fodp");
    // Capitals and small letters are alike in an extension.
    for (const char* name : {"talk.PPTM", "t.Potx", "x.fodp", "y.otp", "z.pot"})
        EXPECT_TRUE(vistrello::impress::hasDeckExtension(name)) << name;
    // A name needs the dot and not just the letters, and the last extension decides, so a backup
    // of a deck is not taken for one.
    for (const char* name : {"talk.pdf", "pptx", "a.pptx.bak", "a.key"})
        EXPECT_FALSE(vistrello::impress::hasDeckExtension(name)) << name;
    // Case is ignored in a media type too, and so is a parameter after the semicolon.
    EXPECT_TRUE(vistrello::impress::isDeckMediaType(
        "Application/VND.oasis.opendocument.presentation; x=1"));
    EXPECT_TRUE(vistrello::impress::isDeckMediaType(
        "application/vnd.ms-powerpoint.presentation.macroEnabled.12"));
    EXPECT_FALSE(vistrello::impress::isDeckMediaType("text/plain"));
}

TEST_F(SlideListTest, TodaysFormatsListTheirSlidesWhereverTheirPackageSaysAndInEitherDialect) {
    struct Case {
        const char* name;
        std::map<std::string, Bytes> parts;
        SlideList expected;
    };
    const std::string one = R"(<p:sldIdLst><p:sldId id="256" r:id="rId2"/></p:sldIdLst>)";
    // The main part is found through the package's relationships, with or without a leading slash
    // on the target, and not by a fixed path: elsewhere.pptx has no ppt folder. Empty is a firm
    // answer that the deck has no slides. Unread means that nothing could be told, as for a main
    // part that is not a presentation. The text in cut.pptx stops after 120 characters, inside the
    // tag that opens the master list, and must not pass for a deck without slides.
    const Case cases[] = {
        {"one.pptx",
         {{"_rels/.rels", relsTo("ppt/presentation.xml")},
          {"ppt/presentation.xml", presentationXml(one)}},
         SlideList::NotEmpty},
        {"emptied.pptx",
         {{"_rels/.rels", relsTo("/ppt/presentation.xml")},
          {"ppt/presentation.xml", presentationXml("<p:sldIdLst/>")}},
         SlideList::Empty},
        {"listless.ppsx",
         {{"_rels/.rels", relsTo("ppt/presentation.xml")},
          {"ppt/presentation.xml", presentationXml("")}},
         SlideList::Empty},
        {"elsewhere.pptx",
         {{"_rels/.rels", relsTo("deck/main.xml")}, {"deck/main.xml", presentationXml(one)}},
         SlideList::NotEmpty},
        {"strict.pptx",
         {{"_rels/.rels",
           relsTo("ppt/presentation.xml",
                  "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument")},
          {"ppt/presentation.xml",
           presentationXml("<p:sldIdLst/>", "http://purl.oclc.org/ooxml/presentationml/main")}},
         SlideList::Empty},
        {"cut.pptx",
         {{"_rels/.rels", relsTo("ppt/presentation.xml")},
          {"ppt/presentation.xml", presentationXml("<p:sldIdLst/>").substr(0, 120)}},
         SlideList::Unread},
        {"word.pptx",
         {{"_rels/.rels", relsTo("word/document.xml")},
          {"word/document.xml", "<w:document xmlns:w=\"urn:w\"/>"}},
         SlideList::Unread},
        {"one.odp",
         {{"mimetype", "application/vnd.oasis.opendocument.presentation"},
          {"content.xml", openDocument("document-content",
                                       "<office:presentation><draw:page draw:name=\"a\"/>"
                                       "</office:presentation>")}},
         SlideList::NotEmpty},
        // The page styles of a deck of none are no slides.
        {"none.odp",
         {{"content.xml", openDocument("document-content", "<office:presentation/>")}},
         SlideList::Empty},
        {"drawing.odg",
         {{"content.xml", openDocument("document-content", "<office:drawing/>")}},
         SlideList::Unread},
        {"nothing.zip", {{"readme.txt", "hello"}}, SlideList::Unread},
    };
    for (const Case& c : cases) {
        const std::string path = folder.file(c.name);
        writeContainer(path, false, c.parts);
        EXPECT_EQ(readSlideList(path), c.expected) << c.name;
    }
}

TEST_F(SlideListTest, AFlatDocumentIsReadAndAnyOtherFileLeftToTheOffice) {
    EXPECT_EQ(readSlideList(write("one.fodp", openDocument("document",
                                                           "<office:presentation><draw:page/>"
                                                           "</office:presentation>"))),
              SlideList::NotEmpty);
    EXPECT_EQ(readSlideList(write("none.fodp", openDocument("document", "<office:presentation/>"))),
              SlideList::Empty);
    EXPECT_EQ(readSlideList(write("page.html", "<html><body>no deck</body></html>")),
              SlideList::Unread);
    // An empty or missing file is answered with Unread as well, so a caller needs no check of its
    // own beforehand.
    EXPECT_EQ(readSlideList(write("empty.pps", "")), SlideList::Unread);
    EXPECT_EQ(readSlideList(folder.file("missing.pps")), SlideList::Unread);
}

TEST_F(SlideListTest, EachKindIsCountedToItsEndOrNotAtAll) {
    const std::string three = folder.file("three.pptx");
    writeContainer(three, false,
                   {{"_rels/.rels", relsTo("ppt/presentation.xml")},
                    {"ppt/presentation.xml",
                     presentationXml("<p:sldIdLst><p:sldId id=\"256\" r:id=\"a\"/>"
                                     "<p:sldId id=\"257\"/><p:sldId id=\"258\"/></p:sldIdLst>")}});
    // Two of the three entries have no r:id and still count, so the number is that of the entries
    // and not of slides that can be opened.
    EXPECT_EQ(countSlides(three), 3);
    const std::string two = folder.file("two.odp");
    writeContainer(two, false,
                   {{"content.xml", openDocument("document-content",
                                                 "<office:presentation><draw:page/><draw:page/>"
                                                 "</office:presentation>")}});
    EXPECT_EQ(countSlides(two), 2);
    EXPECT_EQ(countSlides(write("none.fodp", openDocument("document", "<office:presentation/>"))),
              0);
    // Five records of the slide's type are in this file. The fifth is the master's, in the list of
    // instance 1, and is left out.
    EXPECT_EQ(countSlides(powerPoint("four.ppt", 4)), 4);
    // A file that cannot be counted gives -1, which keeps it apart from a deck that was read and
    // has 0 slides.
    EXPECT_EQ(countSlides(write("page.html", "<html><body>no deck</body></html>")), -1);
    EXPECT_EQ(countSlides(folder.file("missing.pptx")), -1);
}

TEST_F(SlideListTest, LinksOutOfAFileAreCountedButNotItsOwnPartsNorHyperlinks) {
    // Seven references, of which four count: a web address, a path that climbs out of the package,
    // a file address and an absolute path. The first two are relative and stay inside, and the
    // last is a hyperlink, which is followed on a click and not loaded with the slide.
    const Bytes odp = openDocument(
        "document-content",
        R"(<office:presentation><draw:page>)"
        R"(<draw:image xlink:href="Pictures/own.png"/><draw:object xlink:href="./Object 1"/>)"
        R"(<draw:image xlink:href="http://example.invalid/a.png"/>)"
        R"(<draw:image xlink:href="../secret/green.png"/>)"
        R"(<draw:image xlink:href="file:///etc/hostname"/>)"
        R"(<draw:plugin xlink:href="/home/user/film.mp4"/>)"
        R"(<draw:a xlink:href="http://example.invalid/"/>)"
        R"(</draw:page></office:presentation>)");
    const std::string relationships =
        "http://schemas.openxmlformats.org/officeDocument/2006/"
        "relationships/";
    // The external argument adds the TargetMode attribute, which is how OOXML marks a target
    // outside the package.
    const auto relationship = [&](const char* id, const char* type, const char* target,
                                  bool external) {
        return std::string("<Relationship Id=\"") + id + "\" Type=\"" + relationships + type +
               "\" Target=\"" + target + "\"" + (external ? " TargetMode=\"External\"" : "") + "/>";
    };
    // The first target climbs with ../ and is still the deck's own: it is resolved from the
    // slide's folder and ends in ppt/media. In content.xml, which is at the top of its package,
    // the same step leads outside. Of the three external ones the hyperlink is left out, which
    // makes 2.
    const Bytes slideRels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
        relationship("rId1", "image", "../media/image1.png", false) +
        relationship("rId2", "image", "http://example.invalid/b.png", true) +
        relationship("rId3", "oleObject", "file:///C:/sheet.xlsx", true) +
        relationship("rId4", "hyperlink", "http://example.invalid/", true) + "</Relationships>";
    const struct {
        const char* name;
        std::map<std::string, Bytes> parts;
        int links;
    } cases[] = {
        {"linked.odp", {{"content.xml", odp}, {"Pictures/own.png", "png"}}, 4},
        {"linked.pptx",
         {{"_rels/.rels", relsTo("ppt/presentation.xml")},
          {"ppt/presentation.xml", presentationXml("")},
          {"ppt/slides/_rels/slide1.xml.rels", slideRels}},
         2},
        {"own.odp",
         {{"content.xml", openDocument("document-content", "<office:presentation/>")}},
         0},
    };
    // References are judged by their form and not by whether the part exists: linked.odp has no
    // Object 1, yet that reference does not count as a link outside.
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        writeContainer(path, false, c.parts);
        EXPECT_EQ(countExternalLinks(path), c.links) << c.name;
    }
    // The same text as a flat file, with no package around it, gives the same 4.
    EXPECT_EQ(countExternalLinks(write("linked.fodp", odp)), 4);
    // Its office loads no link of a PowerPoint 97 file.
    const std::string ppt = folder.file("linked.ppt");
    writeContainer(ppt, true, {{"PowerPoint Document", "http://example.invalid/a.png"}});
    EXPECT_EQ(countExternalLinks(ppt), 0);
    // A missing file gives 0 here, not the -1 that countSlides returns, so 0 alone does not prove
    // that a deck was read.
    EXPECT_EQ(countExternalLinks(folder.file("missing.odp")), 0);
}

TEST_F(SlideListTest, PowerPoint97ReadsTheDocumentItsNewestEditNames) {
    // The document made with -1 has no slide list at all, and is as empty as one whose list holds
    // nothing.
    EXPECT_EQ(readSlideList(powerPoint("one.ppt", 1)), SlideList::NotEmpty);
    EXPECT_EQ(readSlideList(powerPoint("emptied.pps", 0)), SlideList::Empty);
    EXPECT_EQ(readSlideList(powerPoint("listless.ppt", -1)), SlideList::Empty);

    // Saved again with its slides deleted: the newer edit places the second document.
    const Bytes two = documentOf(2), none = documentOf(0);
    // The second document begins where the first ends, at 156. The two take 256 bytes, so the
    // edits' atoms are at 272 and 328, and `edit` comes back as 328. Starting from the older edit
    // would find the two slides that were deleted.
    const auto second = static_cast<std::uint32_t>(two.size());
    std::uint32_t edit = 0;
    Bytes stream = powerPointStream({two, none}, {{0}, {second}}, edit);
    EXPECT_EQ(readSlideList(writePowerPoint("resaved.ppt", stream, currentUser(edit))),
              SlideList::Empty);
    // Saved again with only another object changed: the document is where the older edit
    // placed it.
    stream =
        powerPointStream({none, two}, {{static_cast<std::uint32_t>(none.size())}, {0, 5}}, edit);
    EXPECT_EQ(readSlideList(writePowerPoint("touched.ppt", stream, currentUser(edit))),
              SlideList::NotEmpty);
}

TEST_F(SlideListTest, APowerPoint97FileThatLiesIsLeftToTheOffice) {
    std::uint32_t edit = 0;
    // The single document is 128 bytes long, its directory 16, so the edit's atom is at 144.
    const Bytes stream = powerPointStream({documentOf(1)}, {{0}}, edit);
    Bytes loop = stream;
    // An edit that names itself as the one before, and places nothing it is asked for.
    loop.replace(edit + 8 + 8, 4, u32(edit));
    // The document's object number, at 168, becomes 7, which no directory places. Without this the
    // first edit would answer at once and the loop would not be entered.
    loop.replace(edit + 8 + 16, 4, u32(7));
    // This sets `edit` again, but the document has the same size and so the offset is 144 as
    // before. That is why the cases below can share it.
    const Bytes beyond = powerPointStream({documentOf(1)}, {{1u << 30}}, edit);
    Bytes overlong = stream;
    // The length is at byte 4 of the header, after the two words for version and type. The
    // container then claims 1 GiB in a stream of 184 bytes.
    overlong.replace(4, 4, u32(1u << 30));  // the container's length
    // The last three cases keep the document's own records as they are or lie about a single
    // number. An edit's offset of 2 GiB is beyond the stream, and 12 bytes of Current User end
    // right after the size field, before the token and the offset.
    const struct {
        const char* name;
        Bytes document, user;
    } cases[] = {
        {"encrypted.ppt", stream, currentUser(edit, 0xF3D1C4DF)},
        {"loop.ppt", loop, currentUser(edit)},
        {"beyond.ppt", beyond, currentUser(edit)},
        {"overlong.ppt", overlong, currentUser(edit)},
        {"nowhere.ppt", stream, currentUser(1u << 31)},
        {"short.ppt", stream, currentUser(edit).substr(0, 12)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(readSlideList(writePowerPoint(c.name, c.document, c.user)), SlideList::Unread)
            << c.name;
    // Not a presentation's storage at all.
    const std::string other = folder.file("sheet.xls");
    writeContainer(other, true, {{"Workbook", Bytes(600, 'x')}});
    EXPECT_EQ(readSlideList(other), SlideList::Unread);
}

// Bytes that do not compress, as a picture's.
Bytes noise(std::size_t size) {
    // A xorshift generator with a fixed start that is not zero, since zero would stay zero for
    // ever. The same size gives the same bytes on every call, and a test below relies on this when
    // it compares a part with a fresh noise(4096).
    Bytes bytes(size, '\0');
    std::uint32_t state = 2463534242u;
    for (char& byte : bytes) {
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<char>(state);
    }
    return bytes;
}

TEST_F(SlideListTest, APasswordOrAZipBombIsToldBeforeAnyOfficeSeesIt) {
    // Puts kind and reason into one text for comparison. An empty text means that there is no
    // refusal and the file may go on to the office.
    const auto refusal = [](const std::string& path) {
        const auto found = refusalBeforeOffice(path);
        return found ? std::string(vistrello::failureKindName(found->kind)) + ": " + found->reason
                     : std::string();
    };
    std::uint32_t edit = 0;
    const Bytes stream = powerPointStream({documentOf(2)}, {{0}}, edit);
    EXPECT_EQ(refusal(writePowerPoint("plain.ppt", stream, currentUser(edit))), "");
    // Only the token differs from the file before it, so the password is told from Current User
    // alone.
    EXPECT_EQ(refusal(writePowerPoint("locked.ppt", stream, currentUser(edit, 0xF3D1C4DF))),
              "password: it is protected by a password");
    // An OOXML package encrypted: an OLE file of its encryption's parts.
    const std::string locked = folder.file("locked.pptx");
    writeContainer(locked, true,
                   {{"EncryptionInfo", Bytes(64, '\1')}, {"EncryptedPackage", Bytes(512, '\2')}});
    EXPECT_EQ(refusal(locked), "password: it is protected by a password");

    const std::string fine = folder.file("fine.pptx");
    // Three MiB that hardly shrink in the zip, so the package is about as large as its contents.
    // Size by itself is no reason to refuse a deck.
    writeContainer(fine, false,
                   {{"_rels/.rels", relsTo("ppt/presentation.xml")},
                    {"ppt/media/image1.png", noise(3 << 20)}});
    EXPECT_EQ(refusal(fine), "");
    // 200 MiB of nothing, in a package of a few hundred KiB.
    const std::string bomb = folder.file("bomb.pptx");
    writeContainer(bomb, false,
                   {{"_rels/.rels", relsTo("ppt/presentation.xml")},
                    {"ppt/media/image1.png", Bytes(200 << 20, '\0')}});
    const std::string told = refusal(bomb);
    // The package's own size is left open in the pattern, because it depends on how well the zip
    // library compresses. The 200 MiB and the factor of 100 are fixed.
    EXPECT_TRUE(std::regex_match(told, std::regex("limit-reached: it inflates to 200 MiB: more "
                                                  "than 100 times its own [0-9.]+ KiB, which no "
                                                  "deck needs")))
        << told;

    // Pictures as their headers declare them: a few bytes that would decode to gigabytes.
    const auto big = [](std::uint32_t value, int bytes) {
        Bytes out;
        for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>(value >> (8 * i) & 0xFF);
        return out;
    };
    const auto pngOf = [&](std::uint32_t width, std::uint32_t height) {
        // The 16 bytes are the signature, the length 13 and the name IHDR. The length is given
        // because the literal contains zeros. Width, height and five more bytes make up the 13.
        // What follows is noise and no image data, so the size has to come from the header without
        // decoding.
        return Bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + big(width, 4) + big(height, 4) +
               Bytes("\x08\x02\0\0\0", 5) + noise(64);
    };
    // A JPEG whose frame comes after an APP1 block, as a camera's does.
    const auto jpegOf = [&](std::uint32_t width, std::uint32_t height) {
        // A block's length includes its own two bytes, hence 1002 for 1000 bytes of noise. That
        // noise may happen to contain bytes like a marker's, so the block has to be skipped by its
        // length and not searched. In the frame the height comes before the width, the other way
        // round than in a PNG.
        return Bytes("\xFF\xD8\xFF\xE1", 4) + big(1002, 2) + noise(1000) + "\xFF\xC2" + big(17, 2) +
               "\x08" + big(height, 2) + big(width, 2) + noise(64);
    };
    // The sizes follow from four bytes a pixel. 16384 x 16384 x 4 is exactly 1 GiB and passes, as
    // the limit refuses only what is more. 30000 x 20000 x 4 is 2.4 billion bytes, or 2.2 GiB.
    // std::tuple turns the literals into plain pointers, so all four entries have one type, as the
    // list requires.
    for (const auto& [name, picture, why] :
         {std::tuple{"photo.jpg", jpegOf(8000, 6000), ""},
          std::tuple{"wide.png", pngOf(16384, 16384), ""},
          std::tuple{"bomb.png", pngOf(30000, 20000),
                     "limit-reached: its picture ppt/media/bomb.png is 30000 x 20000 pixels, "
                     "2.2 GiB once decoded: more than the 1 GiB a picture may take"},
          std::tuple{"bomb.jpg", jpegOf(40000, 40000),
                     "limit-reached: its picture ppt/media/bomb.jpg is 40000 x 40000 pixels, "
                     "6 GiB once decoded: more than the 1 GiB a picture may take"}}) {
        const std::string deck = folder.file(std::string(name) + ".pptx");
        writeContainer(deck, false,
                       {{"_rels/.rels", relsTo("ppt/presentation.xml")},
                        {"ppt/media/" + std::string(name), picture}});
        EXPECT_EQ(refusal(deck), why) << name;
    }
}

// The parts of a zip, in their order, as a reader lists them.
std::vector<std::pair<std::string, Bytes>> partsOf(const std::string& path) {
    std::vector<std::pair<std::string, Bytes>> parts;
    GsfInput* file = gsf_input_stdio_new(path.c_str(), nullptr);
    GsfInfile* zip = file ? gsf_infile_zip_new(file, nullptr) : nullptr;
    // A std::function, because the lambda calls itself and needs a name with a known type to do
    // so. A file that cannot be opened as a zip leaves the list empty.
    const std::function<void(GsfInfile*, const std::string&)> walk = [&](GsfInfile* folder,
                                                                         const std::string& at) {
        for (int i = 0; i < gsf_infile_num_children(folder); ++i) {
            GsfInput* child = gsf_infile_child_by_index(folder, i);
            const std::string name = at + gsf_input_name(child);
            // The type alone does not tell a folder from a file, as a zip's plain parts are of the
            // infile type too. For those the number of children is negative, while an empty folder
            // has 0.
            if (GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0) {
                walk(GSF_INFILE(child), name + "/");
            } else {
                Bytes bytes(static_cast<std::size_t>(gsf_input_size(child)), '\0');
                gsf_input_read(child, bytes.size(), reinterpret_cast<guint8*>(bytes.data()));
                parts.emplace_back(name, bytes);
            }
            g_object_unref(child);
        }
    };
    if (zip) walk(zip, "");
    if (zip) g_object_unref(zip);
    if (file) g_object_unref(file);
    return parts;
}

TEST_F(SlideListTest, WhatADeckLinksOutsideItselfIsCutOutOfItsCopyAndTheRestKept) {
    // Three relationships, and only the first is to be cut. The second is external too but a
    // hyperlink, and the third is a part of the deck.
    const std::string rels =
        R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
        R"(<Relationship Id="rId1" Type="http://x/image" Target="file:///etc/passwd" TargetMode="External"/>)"
        R"(<Relationship Id="rId2" Type="http://x/hyperlink" Target="https://example.org/" TargetMode="External"/>)"
        R"(<Relationship Id="rId3" Type="http://x/image" Target="../media/image1.png"/></Relationships>)";
    const std::string pptx = folder.file("linked.pptx");
    writeContainer(
        pptx, false,
        {{"ppt/slides/_rels/slide1.xml.rels", rels}, {"ppt/media/image1.png", noise(4096)}});
    const Bytes body = R"(<office:presentation><draw:page><draw:frame>)"
                       R"(<draw:image xlink:href="/home/ann/.fonts/x.png"/></draw:frame>)"
                       R"(<draw:frame><draw:image xlink:href="Pictures/own.png"/></draw:frame>)"
                       R"(<draw:frame><draw:floating-frame xlink:href="http://127.0.0.1/"/>)"
                       R"(</draw:frame></draw:page></office:presentation>)";
    const std::string odp = folder.file("linked.odp");
    writeContainer(odp, false,
                   {{"mimetype", "application/vnd.oasis.opendocument.presentation"},
                    {"content.xml", openDocument("document-content", body)},
                    {"Pictures/own.png", noise(2048)}});
    const auto namesOf = [](const std::vector<std::pair<std::string, Bytes>>& parts) {
        std::vector<std::string> names;
        for (const auto& part : parts) names.push_back(part.first);
        return names;
    };
    // Read before the cut, because cutExternalLinks rewrites the file at the same path and the old
    // order of parts would be lost.
    const auto pptxBefore = partsOf(pptx), odpBefore = partsOf(odp);
    // One relationship goes from the first deck, and an image and a floating frame from the
    // second. Each return value is the number of links removed, and a new count on the same file
    // must then give 0.
    EXPECT_EQ(cutExternalLinks(pptx), 1);
    EXPECT_EQ(cutExternalLinks(odp), 2);
    EXPECT_EQ(countExternalLinks(pptx), 0);
    EXPECT_EQ(countExternalLinks(odp), 0);
    // Every part is there, in its place; only those with links changed.
    const auto linked = partsOf(pptx), opened = partsOf(odp);
    EXPECT_EQ(namesOf(linked), namesOf(pptxBefore));
    EXPECT_EQ(namesOf(opened), namesOf(odpBefore));
    std::map<std::string, Bytes> parts(linked.begin(), linked.end());
    // Both decks go into one map for the checks below. insert keeps the entry already there when a
    // name is taken, but the two decks have no part name in common.
    parts.insert(opened.begin(), opened.end());
    // A part that is missing would be added here as an empty one. The checks for text that must
    // remain then fail, so the loss does not go unseen.
    const Bytes& cutRels = parts["ppt/slides/_rels/slide1.xml.rels"];
    EXPECT_EQ(cutRels.find("/etc/passwd"), std::string::npos) << cutRels;
    EXPECT_NE(cutRels.find("https://example.org/"), std::string::npos) << cutRels;
    EXPECT_NE(cutRels.find("../media/image1.png"), std::string::npos) << cutRels;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print thousands of bytes of noise.
    EXPECT_TRUE(parts["ppt/media/image1.png"] == noise(4096));
    const Bytes& content = parts["content.xml"];
    EXPECT_EQ(content.find("/home/ann"), std::string::npos) << content;
    EXPECT_EQ(content.find("127.0.0.1"), std::string::npos) << content;
    EXPECT_NE(content.find(R"(<draw:image xlink:href="Pictures/own.png"/>)"), std::string::npos)
        << content;
    EXPECT_EQ(parts["mimetype"], "application/vnd.oasis.opendocument.presentation");
    EXPECT_TRUE(parts["Pictures/own.png"] == noise(2048));
    // Nothing to cut: the file is not touched.
    const auto before = std::filesystem::last_write_time(odp);
    // The first cut already took both links, so this second one finds none and has to leave the
    // file's time as it was.
    EXPECT_EQ(cutExternalLinks(odp), 0);
    EXPECT_EQ(std::filesystem::last_write_time(odp), before);
}

}  // namespace
