#include "JpegWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <system_error>

#include <QImage>

#include "FileReplacement.h"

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
bool startCompress(Compressor& c, JDIMENSION width, JDIMENSION height, int quality) {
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
    jpeg_set_quality(&c.cinfo, quality, TRUE);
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
std::vector<std::uint8_t> encode(const QImage& picture, int quality = 100) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0) {
        throw EJpegError("The picture is empty");
    }
    CompressorPtr compressor(new Compressor);
    if (!startCompress(*compressor, static_cast<JDIMENSION>(picture.width()),
                       static_cast<JDIMENSION>(picture.height()), quality)) {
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

// rename() replaces read-only files too; root also passes access(), so the mode bits decide.
void refuseWriteProtected(const PictureFile& file) {
    struct stat info {};
    if (::fstatat(file.folder, file.name.c_str(), &info, 0) != 0) {
        return;
    }
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::faccessat(file.folder, file.name.c_str(), W_OK, 0) != 0) {
        failWrite(file.path, reasonOf(EACCES));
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

std::vector<std::uint8_t> encodeJpeg(const QImage& picture, int quality) {
    return encode(picture, quality);
}

std::vector<std::uint8_t> encodeJpegFor(const QImage& picture, const PictureFile& file) {
    try {
        return encode(picture);
    } catch (const EJpegError& error) {
        failWrite(file.path, error.what());
    }
}

void saveJpeg(const QImage& picture, const PictureFile& file) {
    writeJpeg(encodeJpegFor(picture, file), file);
}

void writeJpeg(const std::vector<std::uint8_t>& bytes, const PictureFile& file) {
    static_assert(AT_FDCWD == -100);
    if (!std::filesystem::path(file.name).has_filename()) {
        failWrite(file.path, reasonOf(EISDIR));
    }
    refuseWriteProtected(file);
    try {
        FileReplacement replacement(file.folder, file.name);
        replacement.write(bytes.data(), bytes.size());
        replacement.commit();
    } catch (const std::system_error& error) {
        failWrite(file.path, error.code().message());
    }
}

}  // namespace vistrello
