#pragma once

// A picture in the form asked of it: JPEG (quality 100 unless asked), PNG or WebP, each by a
// well-kept library, written like a JPEG (never a partial file under its name).

#include <cstdint>
#include <string>
#include <vector>

#include "JpegWriter.h"

class QImage;

namespace vistrello {

// In the order of their names' table.
enum class PictureFormat { Jpeg, Png, Webp };

struct Encoding {
    PictureFormat format = PictureFormat::Jpeg;
    int quality = 100;  // from 1 to 100 for JPEG and WebP; 0 for a lossless WebP
};

// "jpeg", "png" or "webp"; JPEG for any other name.
PictureFormat pictureFormatNamed(const std::string& name);
// ".jpg", ".png", ".webp".
const char* extensionOf(PictureFormat format);
// "image/jpeg", "image/png", "image/webp".
const char* mediaTypeOf(PictureFormat format);

// Throws EJpegError with the bare reason.
std::vector<std::uint8_t> encodePicture(const QImage& picture, const Encoding& encoding);

// Encodes, then writes as writeJpeg does; a failure names `file`.
void savePicture(const QImage& picture, const PictureFile& file, const Encoding& encoding);

}  // namespace vistrello
