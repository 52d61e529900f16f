#pragma once

// A ZIP of files and texts, made by libarchive as it is read: nothing of it is held but the
// piece being sent.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct archive;

namespace vistrello::server {

struct ZipEntry {
    std::string name;  // in the archive
    std::string path;  // the file it holds; or, when empty, `text`
    std::string text;
};

class ZipStream {
public:
    explicit ZipStream(std::vector<ZipEntry> entries);
    ZipStream(const ZipStream&) = delete;
    ZipStream& operator=(const ZipStream&) = delete;

    // Up to `size` bytes of the archive; 0 once it is whole. Throws Exception when a file
    // cannot be read or the archive made.
    std::size_t read(char* into, std::size_t size);

private:
    void step();
    static long written(archive*, void* self, const void* buffer, std::size_t size);

    archive* zip() const { return archive_.get(); }

    std::vector<ZipEntry> entries_;
    std::size_t next_ = 0;
    // The entry being written.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_{nullptr, std::fclose};
    bool closed_ = false;
    std::string pending_;  // made, not yet read
    std::size_t sent_ = 0;
    struct Free {
        void operator()(archive* zip) const;
    };
    // Last, so that it goes first: freeing an archive still open writes its end into pending_.
    std::unique_ptr<archive, Free> archive_;
};

}  // namespace vistrello::server
