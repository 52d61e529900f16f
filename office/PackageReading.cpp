/*
 * Opens a document with libgsf as an OLE storage or, failing that, a zip, walks the parts inside
 * it and feeds a part to libxml2 as a stream. What the walk visits is a GsfInput; a Source around
 * one carries the running byte count and the over-limit mark between readPart and whoever made it.
 */
#include "PackageReading.h"

#include <algorithm>

namespace vistrello::impress {

namespace {

// libgsf says what it makes of a stranger's file on standard error; the reasons that matter
// are ours to give.
void quietLibrary(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

Input openFile(const std::string& path) {
    static const bool ready = [] {
        for (const char* domain : {"libgsf", "libgsf:msole", "libgsf:zip", "libgsf:utils"})
            g_log_set_handler(domain, G_LOG_LEVEL_MASK, quietLibrary, nullptr);
        gsf_init();
        return true;
    }();
    (void)ready;
    return Input(gsf_input_stdio_new(path.c_str(), nullptr));
}

int readPart(void* context, char* buffer, int length) {
    auto& source = *static_cast<Source*>(context);
    const gsf_off_t count = std::min<gsf_off_t>(length, gsf_input_remaining(source.input));
    if (count <= 0) return 0;
    // The total over all reads of the part is bounded, not this chunk. Both this and a failed read
    // give -1, so overLimit is what tells them apart.
    if ((source.read += count) > kPartLimit) {
        source.overLimit = true;
        return -1;
    }
    return gsf_input_read(source.input, static_cast<size_t>(count),
                          reinterpret_cast<guint8*>(buffer))
               ? static_cast<int>(count)
               : -1;
}

void quiet(void*, xmlErrorPtr) {}

}  // namespace

Container openContainer(const std::string& path) {
    Container container;
    container.file = openFile(path);
    GsfInput* file = container.file.get();
    if (!file) return container;
    container.storage.reset(gsf_infile_msole_new(file, nullptr));
    if (container.storage) return container;
    // True means the seek failed. The storage attempt moved the position, and the zip needs it at
    // the start.
    if (gsf_input_seek(file, 0, G_SEEK_SET)) {
        container.file.reset();
        return container;
    }
    container.zip.reset(gsf_infile_zip_new(file, nullptr));
    // A file that is neither kind stays open, rewound, with storage and zip both empty; no file at
    // all means it could not be opened or rewound.
    if (!container.zip && gsf_input_seek(file, 0, G_SEEK_SET)) container.file.reset();
    return container;
}

// Plain members can be GsfInfile too; their child count is then negative, while an empty folder
// has 0.
bool isFolder(GsfInput* child) {
    return GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
}

namespace {

bool walk(GsfInfile* folder, const std::string& path, int& parts,
          const std::function<bool(GsfInput*, const std::string&)>& visit) {
    const int children = gsf_infile_num_children(folder);
    // The count is shared by all depths and includes folders; reaching the limit ends the walk
    // quietly, whereas false from visit stops it at every level.
    for (int i = 0; i < children && parts < kPartsLimit; ++i, ++parts) {
        const Input child(gsf_infile_child_by_index(folder, i));
        if (!child) continue;
        const char* name = gsf_input_name(child.get());
        const std::string full = path + (name ? name : "");
        if (isFolder(child.get()) ? !walk(GSF_INFILE(child.get()), full + "/", parts, visit)
                                  : !visit(child.get(), full))
            return false;
    }
    return true;
}

}  // namespace

void forEachPart(GsfInfile* folder,
                 const std::function<bool(GsfInput* part, const std::string& path)>& visit) {
    int parts = 0;
    walk(folder, "", parts, visit);
}

// The reader pulls from `source` as it parses, so `source` must outlive it.
Reader readerOf(Source& source) {
    Reader reader(xmlReaderForIO(readPart, nullptr, &source, nullptr, nullptr, XML_PARSE_NONET),
                  xmlFreeTextReader);
    if (reader) xmlTextReaderSetStructuredErrorHandler(reader.get(), quiet, nullptr);
    return reader;
}

}  // namespace vistrello::impress
