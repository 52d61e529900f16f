#include "PictureEncoding.h"

#include <webp/encode.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <memory>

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

std::vector<std::uint8_t> webp(const QImage& picture, int quality) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    if (rgb.isNull()) throw EJpegError("Not enough memory to convert the picture");
    std::uint8_t* output = nullptr;
    const std::size_t size =
        quality == 0 ? WebPEncodeLosslessRGB(rgb.constBits(), rgb.width(), rgb.height(),
                                             static_cast<int>(rgb.bytesPerLine()), &output)
                     : WebPEncodeRGB(rgb.constBits(), rgb.width(), rgb.height(),
                                     static_cast<int>(rgb.bytesPerLine()),
                                     static_cast<float>(quality), &output);
    const std::unique_ptr<std::uint8_t, void (*)(void*)> owned(output, WebPFree);
    if (size == 0) throw EJpegError("libwebp could not encode it");
    return {output, output + size};
}

}  // namespace

PictureFormat pictureFormatNamed(const std::string& name) {
    if (name == "png") return PictureFormat::Png;
    if (name == "webp") return PictureFormat::Webp;
    return PictureFormat::Jpeg;
}

const char* extensionOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return ".png";
        case PictureFormat::Webp:
            return ".webp";
        case PictureFormat::Jpeg:
            break;
    }
    return ".jpg";
}

const char* mediaTypeOf(PictureFormat format) {
    switch (format) {
        case PictureFormat::Png:
            return "image/png";
        case PictureFormat::Webp:
            return "image/webp";
        case PictureFormat::Jpeg:
            break;
    }
    return "image/jpeg";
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
    if (encoding.format == PictureFormat::Jpeg && encoding.quality == 100)
        return saveJpeg(picture, file);
    std::vector<std::uint8_t> bytes;
    try {
        bytes = encodePicture(picture, encoding);
    } catch (const EJpegError& error) {
        throw EJpegError("Cannot write " + file.path + ": " + error.what());
    }
    writeJpeg(bytes, file);
}

}  // namespace vistrello
