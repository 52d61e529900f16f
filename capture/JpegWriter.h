#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Exceptions.h"

class QImage;

namespace vistrello {

// A picture that could not be encoded or written.
class EJpegError : public Exception {
public:
    explicit EJpegError(const std::string& message)
        : Exception(message, FailureKind::PictureUnwritable) {}
};

// Baseline JFIF at quality 100 with the float DCT; libjpeg's defaults for the rest.
std::vector<std::uint8_t> encodeJpeg(const QImage& picture);
// At `quality`, from 1 to 100; throws EJpegError with the bare reason.
std::vector<std::uint8_t> encodeJpeg(const QImage& picture, int quality);

// Where a picture goes: `name` inside the open folder `folder` (or relative to the current
// one), shown to the user as `path`.
struct PictureFile {
    int folder = -100;  // AT_FDCWD
    std::string name;
    std::string path;
};

// Encodes first, then writes a temporary file beside the picture and renames it into
// place, so a failure never leaves an empty or shortened picture under that name.
void saveJpeg(const QImage& picture, const PictureFile& file);
// Encodes the picture that is to become `file`: a failure is one to write it.
std::vector<std::uint8_t> encodeJpegFor(const QImage& picture, const PictureFile& file);
// Writes bytes encodeJpegFor made, the same way.
void writeJpeg(const std::vector<std::uint8_t>& bytes, const PictureFile& file);
inline void saveJpeg(const QImage& picture, const std::filesystem::path& file) {
    saveJpeg(picture, PictureFile{-100, file.string(), file.string()});
}

}  // namespace vistrello
