// Prints what a picture costs in each format at its size (encoding time and bytes), and what
// scaling a shown slide down to a thumbnail costs and keeps with each scaler: Qt's smooth
// scaling (what the converters use), libswscale's area and Lanczos filters.
//
//     bench_pictures LARGE.png SHOWN.png WIDTH HEIGHT
//
// LARGE is a slide at its full size; SHOWN one painted at a whole multiple of WIDTH x HEIGHT.
#include <QImage>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>

#include "PictureEncoding.h"

extern "C" {
#include <libswscale/swscale.h>
}

using namespace vistrello;
using Clock = std::chrono::steady_clock;

namespace {

// The first call goes untimed, so one-time setup and cold caches stay out of the mean: 10 runs
// call work 11 times. runs must be above zero.
double millisecondsPerRun(int runs, const std::function<void()>& work) {
    work();
    const auto start = Clock::now();
    for (int i = 0; i < runs; ++i) work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / runs;
}

// RGB32 pixels are 0xffRRGGBB words, which a little-endian machine stores as B, G, R, A bytes,
// hence BGRA on both sides. The context is built and freed in each call, so its setup counts in
// the time measured.
QImage swscaled(const QImage& shown, int width, int height, int filter) {
    const QImage source = shown.convertToFormat(QImage::Format_RGB32);
    QImage scaled(width, height, QImage::Format_RGB32);
    SwsContext* context =
        sws_getContext(source.width(), source.height(), AV_PIX_FMT_BGRA, width, height,
                       AV_PIX_FMT_BGRA, filter, nullptr, nullptr, nullptr);
    const uint8_t* in[] = {source.constBits()};
    const int inStride[] = {static_cast<int>(source.bytesPerLine())};
    uint8_t* out[] = {scaled.bits()};
    const int outStride[] = {static_cast<int>(scaled.bytesPerLine())};
    sws_scale(context, in, inStride, 0, source.height(), out, outStride);
    sws_freeContext(context);
    return scaled;
}

// The exact mean of each block of the shown slide: what a perfect area filter gives.
QImage blockMeans(const QImage& shown, int width, int height) {
    // Taken from the width but used both ways, so the height must shrink by the same whole number:
    // 1920x1080 to 480x270 gives 4, and 16 pixels to each mean.
    const int times = shown.width() / width;
    QImage means(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double sum[3] = {};
            for (int dy = 0; dy < times; ++dy)
                for (int dx = 0; dx < times; ++dx) {
                    // With times at 4, target pixel (2, 1) averages columns 8 to 11 of rows 4 to
                    // 7.
                    const QRgb pixel = shown.pixel(x * times + dx, y * times + dy);
                    sum[0] += qRed(pixel), sum[1] += qGreen(pixel), sum[2] += qBlue(pixel);
                }
            const double n = times * times;
            // Rounded, since cutting the fraction off would darken the reference: 127.75 must give
            // 128, not 127.
            means.setPixel(x, y,
                           qRgb(static_cast<int>(std::lround(sum[0] / n)),
                                static_cast<int>(std::lround(sum[1] / n)),
                                static_cast<int>(std::lround(sum[2] / n))));
        }
    return means;
}

// Brightness from 0 to 1, out of qGray's whole levels from 0 to 255; two colours of equal gray
// count as the same.
double gray(QRgb pixel) { return qGray(pixel) / 255.0; }

// The mean difference of two pictures, and the mean size of one's edges (its Laplacian).
double meanDifference(const QImage& a, const QImage& b) {
    // b must be at least as large as a. Equal pictures give 0, black against white 1.
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(gray(a.pixel(x, y)) - gray(b.pixel(x, y)));
    return sum / (a.width() * a.height());
}

// The outermost pixels lack a neighbour and are left out, hence the 2 taken off each side in the
// divisor. A flat area adds 0; a white pixel in the middle of a black 5x5 picture adds 4 for
// itself and 1 for each of its four neighbours, 8 over 9 inner pixels, about 0.89.
double sharpness(const QImage& picture) {
    double sum = 0;
    for (int y = 1; y + 1 < picture.height(); ++y)
        for (int x = 1; x + 1 < picture.width(); ++x)
            sum += std::abs(4 * gray(picture.pixel(x, y)) - gray(picture.pixel(x - 1, y)) -
                            gray(picture.pixel(x + 1, y)) - gray(picture.pixel(x, y - 1)) -
                            gray(picture.pixel(x, y + 1)));
    return sum / ((picture.width() - 2) * (picture.height() - 2));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: bench_pictures LARGE.png SHOWN.png WIDTH HEIGHT\n");
        return 2;
    }
    // A file that cannot be read stays null through the conversion and is caught below, as is a
    // size that is no number, which atoi makes 0.
    const QImage large = QImage(argv[1]).convertToFormat(QImage::Format_RGB32);
    const QImage shown = QImage(argv[2]).convertToFormat(QImage::Format_RGB32);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (large.isNull() || shown.isNull() || width <= 0 || height <= 0) return 2;

    std::printf("each format at %dx%d:\n", large.width(), large.height());
    // For WebP a quality of 0 asks for lossless; PNG takes no quality, so its 100 changes nothing.
    const struct {
        const char* name;
        Encoding encoding;
    } formats[] = {{"jpeg q100", {PictureFormat::Jpeg, 100}},
                   {"jpeg q85", {PictureFormat::Jpeg, 85}},
                   {"png", {PictureFormat::Png, 100}},
                   {"webp q90", {PictureFormat::Webp, 90}},
                   {"webp lossless", {PictureFormat::Webp, 0}}};
    for (const auto& each : formats) {
        std::size_t bytes = 0;
        const double ms =
            millisecondsPerRun(10, [&] { bytes = encodePicture(large, each.encoding).size(); });
        std::printf("  %-14s %7.1f ms  %8zu bytes\n", each.name, ms, bytes);
    }

    std::printf("%dx%d shown, scaled to %dx%d:\n", shown.width(), shown.height(), width, height);
    // Made once outside the clock, so the block means row times only the handing over of a shared
    // image, not the averaging; its difference is 0 by construction.
    const QImage exact = blockMeans(shown, width, height);
    const struct {
        const char* name;
        std::function<QImage()> scale;
    } scalers[] = {{"Qt smooth",
                    [&] {
                        return shown.scaled(width, height, Qt::IgnoreAspectRatio,
                                            Qt::SmoothTransformation);
                    }},
                   {"swscale area", [&] { return swscaled(shown, width, height, SWS_AREA); }},
                   {"swscale lanczos", [&] { return swscaled(shown, width, height, SWS_LANCZOS); }},
                   {"block means", [&] { return exact; }}};
    for (const auto& each : scalers) {
        QImage scaled;
        const double ms = millisecondsPerRun(20, [&] { scaled = each.scale(); });
        std::printf("  %-16s %6.2f ms  sharpness %.4f  off the block means %.4f\n", each.name, ms,
                    sharpness(scaled), meanDifference(scaled, exact));
    }
    return 0;
}
