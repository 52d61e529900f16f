#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "Exceptions.h"

class QImage;

namespace vistrello {

// A picture that could not be encoded or written.
class EJpegError : public Exception {
public:
    using Exception::Exception;
};

// Baseline JFIF at quality 100 with the float DCT; libjpeg's defaults for the rest.
std::vector<std::uint8_t> encodeJpeg(const QImage& picture);

// Encodes first, then writes a temporary file beside `file` and renames it into
// place, so a failure never leaves an empty or shortened picture under that name.
void saveJpeg(const QImage& picture, const std::filesystem::path& file);

}  // namespace vistrello
