#include "JpegWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <QImage>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace vistrello {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Unwinding C++ exceptions through libjpeg's C frames is unsafe, so errors jump back instead.
[[noreturn]] void jumpOnError(j_common_ptr cinfo) {
    auto* error = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, error->message);
    std::longjmp(error->jump, 1);
}

// Warnings and traces must not reach stderr.
void dropMessage(j_common_ptr, int) {}
void dropOutput(j_common_ptr) {}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorManager error{};
    bool hasDestination = false;
    unsigned char* output = nullptr;
    unsigned long outputSize = 0;
};

struct CompressorDeleter {
    void operator()(Compressor* compressor) const noexcept {
        // After a failure mem_dest may hold a grown buffer that only term_destination hands back.
        if (compressor->hasDestination) {
            (*compressor->cinfo.dest->term_destination)(&compressor->cinfo);
        }
        jpeg_destroy_compress(&compressor->cinfo);
        std::free(compressor->output);
        delete compressor;
    }
};

using CompressorPtr = std::unique_ptr<Compressor, CompressorDeleter>;

// The functions calling setjmp hold only trivially destructible locals, so longjmp skips no
// destructor.
bool startCompress(Compressor& c, JDIMENSION width, JDIMENSION height) {
    c.cinfo.err = jpeg_std_error(&c.error.pub);
    c.error.pub.error_exit = jumpOnError;
    c.error.pub.emit_message = dropMessage;
    c.error.pub.output_message = dropOutput;
    if (setjmp(c.error.jump) != 0) {
        return false;
    }
    jpeg_create_compress(&c.cinfo);
    jpeg_mem_dest(&c.cinfo, &c.output, &c.outputSize);
    c.hasDestination = true;
    c.cinfo.image_width = width;
    c.cinfo.image_height = height;
    c.cinfo.input_components = 3;
    c.cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c.cinfo);
    c.cinfo.dct_method = JDCT_FLOAT;
    jpeg_set_quality(&c.cinfo, 100, TRUE);
    jpeg_start_compress(&c.cinfo, TRUE);
    return true;
}

// One row at a time from 0xffRRGGBB pixels, so no second picture is ever held.
bool writeRows(Compressor& c, const QImage& rgb32, JSAMPLE* row) {
    if (setjmp(c.error.jump) != 0) {
        return false;
    }
    const int height = rgb32.height();
    const int width = rgb32.width();
    for (int y = 0; y < height; ++y) {
        const auto* pixels = reinterpret_cast<const QRgb*>(rgb32.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<JSAMPLE>(qRed(pixels[x]));
            row[3 * x + 1] = static_cast<JSAMPLE>(qGreen(pixels[x]));
            row[3 * x + 2] = static_cast<JSAMPLE>(qBlue(pixels[x]));
        }
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    c.hasDestination = false;
    return true;
}

// Throws with the bare reason so each caller can say what it was doing.
std::vector<std::uint8_t> encode(const QImage& picture) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        throw EJpegError("The picture is empty");
    }
    CompressorPtr compressor(new Compressor);
    if (!startCompress(*compressor, static_cast<JDIMENSION>(picture.width()),
                       static_cast<JDIMENSION>(picture.height()))) {
        throw EJpegError(compressor->error.message);
    }
    // Converted only now, so libjpeg refuses oversized pictures before any big allocation.
    // A screen copy is RGB32 already and is read in place.
    const QImage rgb32 = picture.format() == QImage::Format_RGB32
                             ? picture
                             : picture.convertToFormat(QImage::Format_RGB32);
    if (rgb32.isNull()) {
        throw EJpegError("Not enough memory to convert the picture");
    }
    std::vector<JSAMPLE> row(static_cast<std::size_t>(rgb32.width()) * 3);
    if (!writeRows(*compressor, rgb32, row.data())) {
        throw EJpegError(compressor->error.message);
    }
    return std::vector<std::uint8_t>(compressor->output,
                                     compressor->output + compressor->outputSize);
}

std::string reasonOf(int error) { return std::generic_category().message(error); }

[[noreturn]] void failWrite(const std::filesystem::path& file, const std::string& reason) {
    throw EJpegError("Cannot write " + file.string() + ": " + reason);
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Removes the temporary file unless it was renamed into place.
class TemporaryFile {
public:
    explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

// Keeps the temporary name within NAME_MAX without cutting a UTF-8 sequence in half.
std::string shortenedName(const std::string& name) {
    constexpr std::size_t kLongest = 200;
    if (name.size() <= kLongest) {
        return name;
    }
    std::size_t end = kLongest;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return name.substr(0, end);
}

std::string randomSuffix() {
    static constexpr char kLetters[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(kLetters) - 2);
    std::string suffix(6, 'X');
    for (char& letter : suffix) {
        letter = kLetters[pick(generator)];
    }
    return suffix;
}

// open() with mode 0666 lets the kernel apply the umask (and default ACLs) atomically, which
// mkstemp's 0600 plus a racy umask() read could not.
std::pair<int, std::string> createTemporary(const std::filesystem::path& file) {
    const std::filesystem::path folder =
        file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    // Appending, not "." + name, avoids a false -Wrestrict in GCC 12.
    std::string hidden(1, '.');
    hidden += shortenedName(file.filename().string());
    hidden += '.';
    const std::string prefix = (folder / hidden).string();
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix + randomSuffix();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return {fd, std::move(path)};
        }
        if (errno != EEXIST) {
            failWrite(file, reasonOf(errno));
        }
    }
    failWrite(file, reasonOf(EEXIST));
}

// rename() replaces read-only files too; root also passes access(), so the mode bits decide.
void refuseWriteProtected(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(file.c_str(), W_OK) != 0) {
        failWrite(file, reasonOf(EACCES));
    }
}

void writeAll(int fd, const std::vector<std::uint8_t>& bytes, const std::filesystem::path& file) {
    const std::uint8_t* next = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            failWrite(file, reasonOf(errno));
        }
        if (written == 0) {
            failWrite(file, reasonOf(EIO));
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
}

}  // namespace

std::vector<std::uint8_t> encodeJpeg(const QImage& picture) {
    try {
        return encode(picture);
    } catch (const EJpegError& error) {
        throw EJpegError(std::string("Cannot encode the picture: ") + error.what());
    }
}

void saveJpeg(const QImage& picture, const std::filesystem::path& file) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encode(picture);
    } catch (const EJpegError& error) {
        failWrite(file, error.what());
    }
    if (!file.has_filename()) {
        failWrite(file, reasonOf(EISDIR));
    }
    refuseWriteProtected(file);

    auto [fd, path] = createTemporary(file);
    FileDescriptor descriptor(fd);
    TemporaryFile temporary(std::move(path));
    writeAll(descriptor.get(), bytes, file);
    if (::close(descriptor.release()) != 0) {
        failWrite(file, reasonOf(errno));
    }
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) {
        failWrite(file, reasonOf(errno));
    }
    temporary.keep();
}

}  // namespace vistrello
