/*
 * Counts the links a presentation file would load from outside itself, and can replace the file
 * with a copy that lacks them. Counting streams each part through an XML reader; cutting loads the
 * same parts as trees, edits them and writes the package anew beside the original.
 * cutExternalLinks counts first, so a file with nothing to cut is not rewritten, and only a
 * finished copy takes the original's name. The reader and the tree walk apply the same tests
 * separately: a change to one has to be made in the other, or the count and the cut come apart.
 */
#include "DeckLinks.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "Exceptions.h"
#include "PackageReading.h"

namespace vistrello::impress {

namespace {

constexpr std::string_view kRelationships =
    "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr std::string_view kXlink = "http://www.w3.org/1999/xlink";

// OpenDocument elements whose link is loaded: pictures, objects, media, sounds.
bool loadsItsLink(std::string_view name) {
    for (std::string_view loaded : {"image", "object", "object-ole", "plugin", "sound", "audio",
                                    "fill-image", "floating-frame", "applet"})
        if (name == loaded) return true;
    return false;
}

// A link of a package's part that leads out of it: with a scheme, or from the root, or up.
bool leadsOut(std::string_view link) {
    const auto colon = link.find(':');
    const auto slash = link.find('/');
    return (colon != std::string_view::npos && colon > 0 &&
            (slash == std::string_view::npos || colon < slash)) ||
           link.rfind("/", 0) == 0 || link.rfind("../", 0) == 0;
}

std::string attribute(xmlTextReaderPtr reader, const char* name, std::string_view ns = {}) {
    xmlChar* value = ns.empty() ? xmlTextReaderGetAttribute(reader, BAD_CAST name)
                                : xmlTextReaderGetAttributeNs(reader, BAD_CAST name,
                                                              BAD_CAST std::string(ns).c_str());
    // A missing attribute and an empty one both come back as "". The text is copied because
    // libxml2 hands over a buffer that has to be freed here.
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// In a relationships part, its external pictures, objects and media; in an OpenDocument
// part, the elements that load a link out of the package.
int countPartLinks(GsfInput* part) {
    Source source{part};
    const Reader reader = readerOf(source);
    if (!reader) return 0;
    int links = 0;
    // The read gives 1 for each node, and something else both at the end and at a parse error, so
    // a malformed part keeps the count reached so far.
    while (xmlTextReaderRead(reader.get()) == 1) {
        if (xmlTextReaderNodeType(reader.get()) != XML_READER_TYPE_ELEMENT) continue;
        const auto* ns =
            reinterpret_cast<const char*>(xmlTextReaderConstNamespaceUri(reader.get()));
        const std::string_view name =
            reinterpret_cast<const char*>(xmlTextReaderConstLocalName(reader.get()));
        if (ns && ns == kRelationships && name == "Relationship") {
            const std::string type = attribute(reader.get(), "Type");
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole type is
            // compared; a type ending in "/image" gives "image". The view points into `type`,
            // which has to outlive it.
            const std::string_view kind = std::string_view(type).substr(type.rfind('/') + 1);
            if (attribute(reader.get(), "TargetMode") == "External" && kind != "hyperlink") ++links;
        } else if (ns && std::string_view(ns).rfind("urn:oasis:names:tc:opendocument:", 0) == 0 &&
                   loadsItsLink(name) && leadsOut(attribute(reader.get(), "href", kXlink))) {
            ++links;
        }
    }
    return links;
}

// Every part of the package worth reading: relationships, and OpenDocument's XML parts.
int countPackageLinks(GsfInfile* package) {
    int links = 0;
    forEachPart(package, [&links](GsfInput* part, const std::string& path) {
        const std::string_view view(path);
        // The size test comes first because size() - 5 would wrap on a shorter name and make
        // substr throw.
        if ((view.size() >= 5 && view.substr(view.size() - 5) == ".rels") ||
            view == "content.xml" || view == "styles.xml")
            links += countPartLinks(part);
        return true;
    });
    return links;
}

// The same choice of parts as countPackageLinks makes: a part counted there but not matched here
// would be copied with its links still in it.
bool linksFromIt(std::string_view name) {
    return (name.size() >= 5 && name.substr(name.size() - 5) == ".rels") || name == "content.xml" ||
           name == "styles.xml";
}

// The tree's counterpart of attribute(). Without `ns` it finds only an attribute that has no
// namespace, as Type and TargetMode are written.
std::string valueOf(xmlNodePtr node, const char* name, const char* ns = nullptr) {
    xmlChar* value =
        ns ? xmlGetNsProp(node, BAD_CAST name, BAD_CAST ns) : xmlGetNoNsProp(node, BAD_CAST name);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// The part without its links out, as the reader above counts them.
std::string withoutLinks(const std::string& part, const std::string& name) {
    using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
    const Document document(
        xmlReadMemory(part.data(), static_cast<int>(part.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
        xmlFreeDoc);
    // Throwing stops the whole copy, so a part that could not be searched for links is not passed
    // on.
    if (!document)
        throw Exception("its part " + name + ", which links outside it, cannot be read",
                        FailureKind::Damaged);
    const std::string xlink(kXlink), relationships(kRelationships);
    // Relationships are only gathered here and freed after the walk, which still needs their
    // children, next and parent pointers to go on.
    std::vector<xmlNodePtr> gone;
    // Walked without recursion: a stranger's part may nest deep.
    for (xmlNodePtr node = xmlDocGetRootElement(document.get()); node;) {
        if (node->type == XML_ELEMENT_NODE && node->ns && node->ns->href) {
            const std::string_view ns = reinterpret_cast<const char*>(node->ns->href);
            const std::string_view local = reinterpret_cast<const char*>(node->name);
            if (ns == kRelationships && local == "Relationship") {
                const std::string type = valueOf(node, "Type");
                if (valueOf(node, "TargetMode") == "External" &&
                    std::string_view(type).substr(type.rfind('/') + 1) != "hyperlink")
                    gone.push_back(node);
            } else if (ns.rfind("urn:oasis:names:tc:opendocument:", 0) == 0 &&
                       loadsItsLink(local) && leadsOut(valueOf(node, "href", xlink.c_str()))) {
                // Only the link goes; the element stays in its place with its other attributes. An
                // element without an href does not get here, since its "" does not lead out.
                xmlRemoveProp(xmlHasNsProp(node, BAD_CAST "href", BAD_CAST xlink.c_str()));
            }
        }
        // Only elements are entered: an entity reference's child is the entity's declaration, from
        // which the parent pointers do not lead back to this place.
        if (node->type == XML_ELEMENT_NODE && node->children) {
            node = node->children;
            continue;
        }
        while (node && !node->next) node = node->parent;
        // With <a><b/></a><c/> under the root, the walk goes a, b, climbs back to a and steps on
        // to c. Climbing past the document itself gives null, which ends the loop.
        if (node) node = node->next;
    }
    for (xmlNodePtr node : gone) {
        // Freeing a node does not detach it, so it is unlinked first; otherwise its neighbours
        // would still point at it when the tree is written.
        xmlUnlinkNode(node);
        xmlFreeNode(node);
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(document.get(), &text, &size, "UTF-8");
    std::string written(reinterpret_cast<const char*>(text),
                        text ? static_cast<std::size_t>(size) : 0);
    xmlFree(text);
    return written;
}

// The message takes its cause from errno, so a caller that cleans up first has to keep the failed
// call's value.
[[noreturn]] void cannotWrite(const std::string& path) {
    throw Exception(
        "its copy without its links cannot be written in " + path + ": " + std::strerror(errno),
        FailureKind::OfficeUnavailable);
}

bool readWhole(GsfInput* part, std::string& bytes) {
    const gsf_off_t size = gsf_input_size(part);
    if (size < 0 || size > kPartLimit) return false;
    bytes.resize(static_cast<std::size_t>(size));
    // An empty part succeeds without a read, there being no bytes to ask for. Otherwise the bytes
    // go straight into the string's own buffer, and a null result means failure.
    return size == 0 ||
           gsf_input_read(part, static_cast<size_t>(size), reinterpret_cast<guint8*>(bytes.data()));
}

// Each part of `from` into `to`, in its order: those that may link rewritten, the rest as
// they are. OpenDocument's "mimetype" stays first and stored, as readers look for it.
void copyPackage(GsfInfile* from, GsfOutfile* to, const std::string& path, int& parts) {
    // `parts` is passed by reference through the recursion, so the limit holds for the package as
    // a whole, folders included, and not for each folder.
    const int children = gsf_infile_num_children(from);
    for (int i = 0; i < children && parts < kPartsLimit; ++i, ++parts) {
        const Input child(gsf_infile_child_by_index(from, i));
        const char* name = child ? gsf_input_name(child.get()) : nullptr;
        if (!name) continue;
        const std::string full = path + name;
        if (isFolder(child.get())) {
            const Output folder(gsf_outfile_new_child(to, name, TRUE));
            if (!folder) cannotWrite(full);
            copyPackage(GSF_INFILE(child.get()), GSF_OUTFILE(folder.get()), full + "/", parts);
            // A folder is closed only after copyPackage has written what is inside it.
            gsf_output_close(folder.get());
            continue;
        }
        const int method = full == "mimetype" ? GSF_ZIP_STORED : GSF_ZIP_DEFLATED;
        const Output part(
            gsf_outfile_new_child_full(to, name, FALSE, "compression-level", method, nullptr));
        if (!part) cannotWrite(full);
        bool wrote;
        if (linksFromIt(full)) {
            std::string bytes;
            if (!readWhole(child.get(), bytes))
                throw Exception("its part " + full +
                                    ", which may link outside it, is too large "
                                    "to be read",
                                FailureKind::LimitReached);
            bytes = withoutLinks(bytes, full);
            wrote = gsf_output_write(part.get(), bytes.size(),
                                     reinterpret_cast<const guint8*>(bytes.data()));
        } else {
            wrote = gsf_input_copy(child.get(), part.get());
        }
        // Each part is closed before the next is begun, since a zip holds its members one after
        // another. A failed close counts as a failed write.
        if (!wrote || !gsf_output_close(part.get())) cannotWrite(full);
    }
}

}  // namespace

int countExternalLinks(const std::string& path) {
    const Container container = openContainer(path);
    // An OLE storage counts as 0. A file that is neither that nor a zip is read below as a single
    // XML part.
    if (!container.file || container.storage) return 0;
    if (!container.zip) return countPartLinks(container.file.get());
    return countPackageLinks(container.zip.get());
}

int cutExternalLinks(const std::string& path) {
    const int links = countExternalLinks(path);
    if (links == 0) return 0;
    {
        const Container container = openContainer(path);
        // A flat document is no deck of ours; an OLE file's office loads no link.
        if (!container.zip) return links;
        // Being in the same folder, the copy can take the original's name by a rename, without
        // being copied across file systems: "deck.odp" is written as "deck.odp.cut".
        const std::string cut = path + ".cut";
        const Output file(gsf_output_stdio_new(cut.c_str(), nullptr));
        if (!file) cannotWrite(cut);
        // Declared after `file`, which it writes into, so that it is also released before it.
        const Outfile package(gsf_outfile_zip_new(file.get(), nullptr));
        if (!package) cannotWrite(cut);
        int parts = 0;
        try {
            copyPackage(container.zip.get(), package.get(), "", parts);
        } catch (...) {
            gsf_output_close(GSF_OUTPUT(package.get()));
            gsf_output_close(file.get());
            ::remove(cut.c_str());
            throw;
        }
        // The package writes its directory as it closes; the file is its own to close.
        const bool closed =
            gsf_output_close(GSF_OUTPUT(package.get())) && gsf_output_close(file.get());
        if (!closed || ::rename(cut.c_str(), path.c_str()) != 0) {
            // remove() may set errno itself, so the cause of the failure is kept across it for
            // cannotWrite.
            const int error = errno;
            ::remove(cut.c_str());
            errno = error;
            cannotWrite(path);
        }
    }
    return links;
}

}  // namespace vistrello::impress
