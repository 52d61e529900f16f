/*
 * Encodes a picture as JPEG, PNG or WebP in memory and writes it to a file. savePicture has the
 * encoding finished before writeJpeg, which takes bytes of whatever format, touches the disk, so a
 * failed encoding leaves an earlier picture as it was. The encoders throw EJpegError with the bare
 * reason, and savePicture puts the file's path before it. Names, extensions and media types come
 * from one table indexed by PictureFormat.
 */
#include "PictureEncoding.h"

#include <webp/encode.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <iterator>
#include <string>

namespace vistrello {

namespace {

std::vector<std::uint8_t> png(const QImage& picture) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    if (!writer.write(picture)) throw EJpegError(writer.errorString().toStdString());
    return {bytes.begin(), bytes.end()};
}

// A lossy picture at libwebp's method 2: half its default time, for a few percent more
// bytes. A lossless one at its default level: its lower ones took as long here, for more.
constexpr int kWebpMethod = 2, kLosslessLevel = 6;

std::vector<std::uint8_t> webp(const QImage& picture, int quality) {
    // RGB888 lays out R, G, B bytes, as WebPPictureImportRGB reads them. Qt pads rows to 4 bytes,
    // so 5 pixels take 16 bytes, not 15, and the stride has to be passed along.
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) throw EJpegError("Not enough memory to convert the picture");
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw EJpegError("libwebp is not the version it was built for");
    if (quality == 0) {
        WebPConfigLosslessPreset(&config, kLosslessLevel);
    } else {
        config.quality = static_cast<float>(quality);
        config.method = kWebpMethod;
    }
    WebPPicture input;
    WebPPictureInit(&input);
    input.width = rgb.width();
    input.height = rgb.height();
    // Set before the import, which fills ARGB or YUV by this flag; YUV would lose colour detail
    // and so spoil a lossless picture.
    input.use_argb = quality == 0;
    WebPMemoryWriter output;
    WebPMemoryWriterInit(&output);
    input.writer = WebPMemoryWrite;
    input.custom_ptr = &output;
    // Frees both on a throw as on the return, where the vector has copied the bytes before this
    // destructor runs.
    const struct Freed {
        WebPPicture& input;
        WebPMemoryWriter& output;
        ~Freed() {
            WebPPictureFree(&input);
            WebPMemoryWriterClear(&output);
        }
    } freed{input, output};
    if (!WebPPictureImportRGB(&input, rgb.constBits(), static_cast<int>(rgb.bytesPerLine())) ||
        !WebPEncode(&config, &input))
        throw EJpegError("libwebp could not encode it (error " +
                         std::to_string(static_cast<int>(input.error_code)) + ")");
    return {output.mem, output.mem + output.size};
}

}  // namespace

// Each format's name, extension and media type, by its place in PictureFormat.
struct FormatNames {
    const char* name;
    const char* extension;
    const char* mediaType;
};
// Rows must keep PictureFormat's order, as the lookups cast between place and format.
constexpr FormatNames kFormats[] = {
    {"jpeg", ".jpg", "image/jpeg"}, {"png", ".png", "image/png"}, {"webp", ".webp", "image/webp"}};

// The match is exact and case counts: an unknown name, even "PNG", gives JPEG.
PictureFormat pictureFormatNamed(const std::string& name) {
    for (std::size_t format = 0; format < std::size(kFormats); ++format)
        if (name == kFormats[format].name) return static_cast<PictureFormat>(format);
    return PictureFormat::Jpeg;
}

const char* extensionOf(PictureFormat format) {
    return kFormats[static_cast<std::size_t>(format)].extension;
}

const char* mediaTypeOf(PictureFormat format) {
    return kFormats[static_cast<std::size_t>(format)].mediaType;
}

std::vector<std::uint8_t> encodePicture(const QImage& picture, const Encoding& encoding) {
    if (picture.isNull() || picture.width() <= 0 || picture.height() <= 0)
        throw EJpegError("The picture is empty");
    switch (encoding.format) {
        case PictureFormat::Png:
            return png(picture);
        case PictureFormat::Webp:
            return webp(picture, encoding.quality);
        case PictureFormat::Jpeg:
            break;
    }
    return encodeJpeg(picture, encoding.quality);
}

void savePicture(const QImage& picture, const PictureFile& file, const Encoding& encoding) {
    // saveJpeg encodes at 100 too, and names the path in its own errors.
    if (encoding.format == PictureFormat::Jpeg && encoding.quality == 100)
        return saveJpeg(picture, file);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encodePicture(picture, encoding);
    } catch (const EJpegError& error) {
        throw EJpegError("Cannot write " + file.path + ": " + error.what());
    }
    // Outside the try, since writeJpeg's errors name the path already and would get it twice.
    writeJpeg(bytes, file);
}

}  // namespace vistrello
