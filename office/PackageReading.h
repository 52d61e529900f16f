#pragma once

// Reading a deck's file as the container it is (an OLE storage, a zip package, or a flat
// document), and its XML parts as a stream, with bounds: what the slide list, the checks
// before an office and the links of a deck share. Not for use outside office/.

#include <gsf/gsf.h>
#include <libxml/xmlreader.h>

#include <functional>
#include <memory>
#include <string>

namespace vistrello::impress {

// A part read further than this is given up: the office decides.
inline constexpr gsf_off_t kPartLimit = 256LL << 20;
// No more parts of a package than this are looked at.
inline constexpr int kPartsLimit = 10000;

struct Unref {
    void operator()(void* object) const {
        if (object) g_object_unref(object);
    }
};
using Input = std::unique_ptr<GsfInput, Unref>;
using Infile = std::unique_ptr<GsfInfile, Unref>;
using Outfile = std::unique_ptr<GsfOutfile, Unref>;
using Output = std::unique_ptr<GsfOutput, Unref>;

// The file as the container it is: an OLE storage, a zip package, or neither (a flat
// document is the file itself); no file where it cannot be read.
struct Container {
    Input file;
    Infile storage, zip;
};
Container openContainer(const std::string& path);

// Whether a child of a package is a folder of it.
bool isFolder(GsfInput* child);

// Each part of the package's folder and of the folders in it, by its path in the package
// ("ppt/media/image1.png"), within kPartsLimit in all; false from `visit` ends the walk.
void forEachPart(GsfInfile* folder,
                 const std::function<bool(GsfInput* part, const std::string& path)>& visit);

// A part read for an XML reader, within kPartLimit.
struct Source {
    GsfInput* input;
    gsf_off_t read = 0;
    bool overLimit = false;
};

using Reader = std::unique_ptr<xmlTextReader, decltype(&xmlFreeTextReader)>;
// No network, no entities expanded, no external DTD: only the part's own text is read, and
// its errors are no one's to see.
Reader readerOf(Source& source);

}  // namespace vistrello::impress
