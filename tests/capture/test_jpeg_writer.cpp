/*
 * Checks the JPEG encoder and the function that saves its output from three sides: the marker
 * segments of the byte stream, the pixels after libjpeg has decoded them again, and what is left
 * in a folder after a save that worked or failed. The two readers, parseMarkers and decode, throw
 * on malformed data, so a broken stream fails the test that made it. Tests that save derive from a
 * fixture with a folder of its own, which lets them list its entries and notice a leftover
 * temporary file.
 */
#include "JpegWriter.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using vistrello::EJpegError;
using vistrello::encodeJpeg;
using vistrello::saveJpeg;

// ---- Marker segments ----

struct Segment {
    // The second byte of the marker; the 0xFF before it is not kept.
    std::uint8_t marker;
    // The content without its two length bytes. It is empty for SOI and EOI, which have no length.
    Bytes payload;
};

struct Stream {
    std::vector<Segment> segments;
    // Counted inside the scan data; these markers do not become segments.
    int restartMarkers = 0;
};

// Reads the high byte first: 0x01 0x02 gives 258. The at() calls throw on a short buffer instead
// of reading past its end.
int be16(const Bytes& bytes, std::size_t at) { return bytes.at(at) << 8 | bytes.at(at + 1); }

// Walks the stream from SOI and returns only at an EOI that is also the last byte. Anything else,
// such as a cut file or trailing bytes, throws.
Stream parseMarkers(const Bytes& data) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8) {
        throw std::runtime_error("no SOI");
    }
    Stream stream;
    stream.segments.push_back({0xD8, {}});
    std::size_t pos = 2;
    for (;;) {
        if (pos + 1 >= data.size() || data[pos] != 0xFF) {
            throw std::runtime_error("no marker at " + std::to_string(pos));
        }
        // A marker may be preceded by extra 0xFF fill bytes; this stops at the last one, so that
        // the next byte is the marker code.
        while (data.at(pos + 1) == 0xFF) {
            ++pos;
        }
        const std::uint8_t marker = data[pos + 1];
        pos += 2;
        if (marker == 0xD9) {
            stream.segments.push_back({marker, {}});
            if (pos != data.size()) {
                throw std::runtime_error("bytes after EOI");
            }
            return stream;
        }
        // The length counts its own two bytes, so it is at least 2 and the payload starts at pos +
        // 2. An APP0 length of 16 leaves the 14 bytes checked further down.
        const std::size_t length = static_cast<std::size_t>(be16(data, pos));
        if (length < 2 || pos + length > data.size()) {
            throw std::runtime_error("bad segment length");
        }
        stream.segments.push_back({marker, Bytes(data.begin() + static_cast<long>(pos + 2),
                                                 data.begin() + static_cast<long>(pos + length))});
        pos += length;
        // Only the SOS segment is followed by data without a length, which has to be walked byte
        // by byte to find the next marker.
        if (marker != 0xDA) {
            continue;
        }
        // In the scan, FF00 is a stuffed byte and FFD0..FFD7 a restart marker.
        while (pos + 1 < data.size()) {
            const std::uint8_t next = data[pos + 1];
            if (data[pos] != 0xFF) {
                ++pos;
            } else if (next == 0x00) {
                pos += 2;
            } else if (next >= 0xD0 && next <= 0xD7) {
                ++stream.restartMarkers;
                pos += 2;
            } else if (next == 0xFF) {
                // Moves one byte only, so the second 0xFF is looked at again as the possible start
                // of a marker.
                ++pos;
            } else {
                // A real marker: pos stays on its 0xFF, where the outer loop expects it.
                break;
            }
        }
    }
}

std::string markerName(std::uint8_t marker) {
    static const std::map<std::uint8_t, std::string> kNames = {
        {0xD8, "SOI"}, {0xE0, "APP0"}, {0xDB, "DQT"}, {0xC0, "SOF0"},
        {0xC4, "DHT"}, {0xDA, "SOS"},  {0xD9, "EOI"}};
    const auto found = kNames.find(marker);
    if (found != kNames.end()) {
        return found->second;
    }
    // An unexpected marker keeps its code as its name, so 0xDD reads "FFDD" in a failed
    // comparison.
    char hex[8];
    std::snprintf(hex, sizeof hex, "FF%02X", marker);
    return hex;
}

// ---- Decoding ----

struct Decoded {
    int width = 0;
    int height = 0;
    int components = 0;
    // Three bytes per pixel in the order red, green, blue, with no padding between rows.
    Bytes pixels;
};

struct DecodeErrors {
    // Must stay the first member: libjpeg only knows this part, and the error handler casts its
    // address back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg expects this handler not to return, and its default one ends the process. The message is
// formatted before the jump, while the error details are at hand.
[[noreturn]] void jumpOnDecodeError(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<DecodeErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

// Keeps libjpeg's warnings and trace messages out of the test output.
void ignoreMessage(j_common_ptr, int) {}

// Both parts live in one object because the codec state keeps a pointer to the error part. The
// object must therefore not be copied or moved once it is set up.
struct Decompressor {
    // Zeroed, so that destroying it is harmless even if libjpeg failed before it had allocated
    // anything.
    jpeg_decompress_struct cinfo{};
    DecodeErrors errors{};
};

struct DecompressorDeleter {
    // Also runs when decode throws, which is how libjpeg's memory is released after an error.
    void operator()(Decompressor* decompressor) const noexcept {
        jpeg_destroy_decompress(&decompressor->cinfo);
        delete decompressor;
    }
};

// No non-trivial locals here: longjmp must not skip destructors.
bool startDecompress(Decompressor& d, const Bytes& data) {
    // Set before the create call, since creating can already report an error through it.
    d.cinfo.err = jpeg_std_error(&d.errors.pub);
    d.errors.pub.error_exit = jumpOnDecodeError;
    d.errors.pub.emit_message = ignoreMessage;
    // Returns 0 when called directly and 1 when the error handler jumps back here, so one branch
    // covers a failure in any of the calls below.
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    jpeg_create_decompress(&d.cinfo);
    // libjpeg reads from this buffer without copying it, so the data must outlive the decoding.
    jpeg_mem_src(&d.cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&d.cinfo, TRUE);
    // Has to come after the header is read, which fills in the defaults, and before the start,
    // which fixes them.
    d.cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d.cinfo);
    return true;
}

bool readRows(Decompressor& d, std::uint8_t* pixels, std::size_t stride) {
    // Needs its own jump target: the one set in startDecompress became invalid when that function
    // returned.
    if (setjmp(d.errors.jump) != 0) {
        return false;
    }
    // libjpeg advances output_scanline at each read, so it serves as both the loop counter and the
    // row index.
    while (d.cinfo.output_scanline < d.cinfo.output_height) {
        JSAMPROW row = pixels + d.cinfo.output_scanline * stride;
        jpeg_read_scanlines(&d.cinfo, &row, 1);
    }
    jpeg_finish_decompress(&d.cinfo);
    return true;
}

// Turns the false results of the two helpers into exceptions. It owns the objects with destructors
// itself, so no jump passes over them.
Decoded decode(const Bytes& data) {
    std::unique_ptr<Decompressor, DecompressorDeleter> d(new Decompressor);
    if (!startDecompress(*d, data)) {
        throw std::runtime_error(d->errors.message);
    }
    Decoded out;
    out.width = static_cast<int>(d->cinfo.output_width);
    out.height = static_cast<int>(d->cinfo.output_height);
    out.components = d->cinfo.output_components;
    const std::size_t stride = static_cast<std::size_t>(out.width) * 3;
    out.pixels.resize(stride * static_cast<std::size_t>(out.height));
    if (!readRows(*d, out.pixels.data(), stride)) {
        throw std::runtime_error(d->errors.message);
    }
    return out;
}

// ---- Pictures and files ----

double luminance(int r, int g, int b) { return 0.299 * r + 0.587 * g + 0.114 * b; }

constexpr int kBandWidth = 21;  // odd, so band edges cut through 2x2 chroma blocks
constexpr int kBandCount = 5;
constexpr int kGradientWidth = 100;
const QRgb kBands[kBandCount] = {qRgb(200, 60, 60), qRgb(60, 180, 70), qRgb(70, 80, 200),
                                 qRgb(190, 170, 80), qRgb(128, 128, 128)};

// Varies down the rows too, so a picture written upside down would show.
QRgb gradientAt(int x, int y) {
    // Scales the column to 0..255: x = 0 gives 0 and x = 99 gives 255. Red then runs from 40 to
    // 190 and blue from 190 to 60, while green also grows by one per row.
    const int t = x * 255 / (kGradientWidth - 1);
    return qRgb(40 + t * 150 / 255, 60 + t * 90 / 255 + y, 190 - t * 130 / 255);
}

// Solid bands then a gradient, in the screen's format.
QImage bandsPicture(QImage::Format format) {
    // 21 * 5 + 100 = 205 columns. Column 104 is the last of the fifth band, and column 105 starts
    // the gradient at its own x of 0.
    QImage picture(kBandWidth * kBandCount + kGradientWidth, 40, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const int band = x / kBandWidth;
            picture.setPixel(
                x, y,
                band < kBandCount ? kBands[band] : gradientAt(x - kBandWidth * kBandCount, y));
        }
    }
    return picture.convertToFormat(format);
}

QImage noisePicture(int width, int height) {
    QImage picture(width, height, QImage::Format_RGB32);
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 generator(7);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            row[x] = qRgb(generator() & 0xFF, generator() & 0xFF, generator() & 0xFF);
        }
    }
    return picture;
}

// A file that cannot be opened reads as empty instead of failing, so a lost picture shows up in
// the comparison with its old bytes.
Bytes readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted because a directory is listed in no fixed order. Hidden files are included, so a leftover
// temporary file cannot escape the comparison.
std::vector<std::string> entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the message of the EJpegError the action throws. No exception is recorded as a failure,
// and one of another type escapes and fails the test.
template <typename Action>
std::string jpegErrorOf(Action&& action) {
    try {
        action();
    } catch (const EJpegError& error) {
        return error.what();
    }
    ADD_FAILURE() << "no EJpegError thrown";
    return {};
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number and a random number keep parallel runs apart. If the folder existed
        // all the same, create_directory would return false and the test would stop.
        folder_ = fs::temp_directory_path() / ("vistrello_jpeg_" + std::to_string(::getpid()) +
                                               "_" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directory(folder_));
    }
    void TearDown() override {
        std::error_code ignored;
        // The overload with an error code does not throw, so a failed clean-up does not hide the
        // test's own result.
        fs::remove_all(folder_, ignored);
    }

    fs::path folder_;
};

// ---- Encoding ----

TEST(EncodeJpeg, WritesBaselineJfifAtQuality100WithStandardTables) {
    const QImage picture = bandsPicture(QImage::Format_RGB32);
    const Stream stream = parseMarkers(encodeJpeg(picture));

    std::vector<std::string> order;
    for (const Segment& segment : stream.segments) {
        const std::string name = markerName(segment.marker);
        // Neighbouring segments of the same kind count once, because an encoder may put its tables
        // into one segment or into several.
        if (order.empty() || order.back() != name) {
            order.push_back(name);
        }
    }
    // Anything else, such as DRI or SOF2, would show up here by its code.
    EXPECT_EQ(order, (std::vector<std::string>{"SOI", "APP0", "DQT", "SOF0", "DHT", "SOS", "EOI"}));
    EXPECT_EQ(stream.restartMarkers, 0);

    std::map<int, Bytes> quantTables;
    std::map<int, std::pair<Bytes, Bytes>> huffmanTables;
    for (const Segment& segment : stream.segments) {
        const Bytes& p = segment.payload;
        switch (segment.marker) {
            case 0xE0:
                EXPECT_EQ(p, (Bytes{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));
                break;
            case 0xDB:
                // A segment may hold several tables of 65 bytes each: one byte with the precision
                // in its high half and the table number in its low half, then 64 values.
                for (std::size_t at = 0; at < p.size(); at += 65) {
                    EXPECT_EQ(p[at] >> 4, 0) << "8-bit precision";
                    quantTables[p[at] & 0x0F] = Bytes(p.begin() + static_cast<long>(at + 1),
                                                      p.begin() + static_cast<long>(at + 65));
                }
                break;
            case 0xC0: {
                const int h = picture.height();
                const int w = picture.width();
                // Height comes before width, high byte first, so 40 rows by 205 columns give 0,
                // 40, 0, 205. The 0x22 for the first component against 0x11 for the others means
                // chroma at half resolution both ways.
                EXPECT_EQ(p, (Bytes{8, std::uint8_t(h >> 8), std::uint8_t(h), std::uint8_t(w >> 8),
                                    std::uint8_t(w), 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
                break;
            }
            case 0xC4:
                // The step depends on the table: 1 byte of class and number, 16 counts, then as
                // many values as the counts add up to. A table with 12 values takes 29 bytes.
                for (std::size_t at = 0; at < p.size();) {
                    const Bytes counts(p.begin() + static_cast<long>(at + 1),
                                       p.begin() + static_cast<long>(at + 17));
                    std::size_t total = 0;
                    for (std::uint8_t count : counts) {
                        total += count;
                    }
                    // Keyed by the whole byte, so the DC tables 0x00 and 0x01 stay apart from the
                    // AC tables 0x10 and 0x11.
                    huffmanTables[p[at]] = {counts,
                                            Bytes(p.begin() + static_cast<long>(at + 17),
                                                  p.begin() + static_cast<long>(at + 17 + total))};
                    at += 17 + total;
                }
                break;
            case 0xDA:
                EXPECT_EQ(p, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
                break;
            default:
                break;
        }
    }

    ASSERT_EQ(quantTables.size(), 2u);
    for (int id : {0, 1}) {
        // At quality 100 every divisor is 1, so quantisation does no more than round the
        // coefficients.
        EXPECT_EQ(quantTables[id], Bytes(64, 1)) << "table " << id;
    }

    // ITU-T T.81 Annex K tables.
    const Bytes dcValues = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    ASSERT_EQ(huffmanTables.size(), 4u);
    EXPECT_EQ(huffmanTables[0x00].first, (Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(huffmanTables[0x00].second, dcValues);
    EXPECT_EQ(huffmanTables[0x01].first, (Bytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(huffmanTables[0x01].second, dcValues);
    EXPECT_EQ(huffmanTables[0x10].first,
              (Bytes{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
    EXPECT_EQ(huffmanTables[0x11].first,
              (Bytes{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
    // For the AC tables the counts are compared in full but the values only by number: the 16
    // counts of either table add up to 162.
    EXPECT_EQ(huffmanTables[0x10].second.size(), 162u);
    EXPECT_EQ(huffmanTables[0x11].second.size(), 162u);
}

class RoundTripTest : public ::testing::TestWithParam<QImage::Format> {};

// Luminance is stored at full resolution and is checked at every pixel. Chroma is averaged over
// 2x2 blocks, so colours mix at a band edge and are compared only at a distance from it.
TEST_P(RoundTripTest, KeepsLuminanceEverywhereAndColoursAwayFromEdges) {
    const QImage source = bandsPicture(GetParam());
    // The expected pixels are read from a common format, so the same comparison serves each source
    // format.
    const QImage reference = source.convertToFormat(QImage::Format_RGB32);
    const Decoded decoded = decode(encodeJpeg(source));
    ASSERT_EQ(decoded.width, source.width());
    ASSERT_EQ(decoded.height, source.height());
    ASSERT_EQ(decoded.components, 3);

    constexpr int kEdgeMargin = 4;
    constexpr int kColourTolerance = 4;
    for (int y = 0; y < decoded.height; ++y) {
        for (int x = 0; x < decoded.width; ++x) {
            const QRgb want = reference.pixel(x, y);
            const std::uint8_t* got = &decoded.pixels[(y * decoded.width + x) * 3u];
            const double wantY = luminance(qRed(want), qGreen(want), qBlue(want));
            ASSERT_NEAR(luminance(got[0], got[1], got[2]), wantY, 2.0) << x << "," << y;

            // Distance to the nearest band edge, from shifting by half a band: x = 21 gives 31 %
            // 21 - 10 = 0, x = 20 gives 1, and x = 10 gives 10, the middle.
            const int fromEdge = std::abs((x + kBandWidth / 2) % kBandWidth - kBandWidth / 2);
            // Columns from 101 to 108 are left out, four on each side of the edge at 105 between
            // the last band and the gradient.
            if (x >= kBandWidth * kBandCount + kEdgeMargin ||
                (x < kBandWidth * kBandCount - kEdgeMargin && fromEdge >= kEdgeMargin)) {
                ASSERT_NEAR(got[0], qRed(want), kColourTolerance) << x << "," << y;
                ASSERT_NEAR(got[1], qGreen(want), kColourTolerance) << x << "," << y;
                ASSERT_NEAR(got[2], qBlue(want), kColourTolerance) << x << "," << y;
            }
        }
    }
}

std::string formatName(QImage::Format format) {
    switch (format) {
        case QImage::Format_RGB32:
            return "RGB32";
        case QImage::Format_ARGB32:
            return "ARGB32";
        case QImage::Format_RGB888:
            return "RGB888";
        default:
            return "Format" + std::to_string(static_cast<int>(format));
    }
}

INSTANTIATE_TEST_SUITE_P(ScreenFormats, RoundTripTest,
                         ::testing::Values(QImage::Format_RGB32, QImage::Format_ARGB32,
                                           QImage::Format_RGB888),
                         [](const auto& info) { return formatName(info.param); });

struct Size {
    int width;
    int height;
};

std::string sizeName(const Size& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// GoogleTest finds this by its argument type and prints the size in a failure instead of raw
// bytes.
void PrintTo(const Size& size, std::ostream* out) { *out << sizeName(size); }

class SizeTest : public ::testing::TestWithParam<Size> {};

TEST_P(SizeTest, DecodesToTheSameSize) {
    const Size size = GetParam();
    const Decoded decoded = decode(encodeJpeg(noisePicture(size.width, size.height)));
    EXPECT_EQ(decoded.width, size.width);
    EXPECT_EQ(decoded.height, size.height);
    EXPECT_EQ(decoded.components, 3);
}

// Neither 1x1 nor 17x9 fills whole 16x16 blocks, so the encoder has to pad them, yet the decoded
// size must not show the padding.
INSTANTIATE_TEST_SUITE_P(Sizes, SizeTest,
                         ::testing::Values(Size{1, 1}, Size{17, 9}, Size{1920, 1080}),
                         [](const auto& info) { return sizeName(info.param); });

TEST(EncodeJpeg, RejectsEmptyPictures) {
    EXPECT_THROW(encodeJpeg(QImage()), EJpegError);
    EXPECT_THROW(encodeJpeg(QImage(0, 8, QImage::Format_RGB32)), EJpegError);
}

// ---- Saving ----

class OversizedTest : public TempFolderTest, public ::testing::WithParamInterface<Size> {};

TEST_P(OversizedTest, FailsWithLibjpegsMessageAndKeepsTheExistingPicture) {
    QImage huge(GetParam().width, GetParam().height, QImage::Format_RGB32);
    // Makes sure that the picture was allocated, so the errors below come from its size and not
    // from a null image.
    ASSERT_FALSE(huge.isNull());
    huge.fill(Qt::white);
    // 65500 is the largest side libjpeg accepts, and its message names that number.
    EXPECT_TRUE(contains(jpegErrorOf([&] { encodeJpeg(huge); }), "65500"));

    const fs::path file = folder_ / "Image_001.jpg";
    saveJpeg(bandsPicture(QImage::Format_RGB32), file);
    const Bytes before = readFile(file);
    // The same error must now also name the file, and it has to come without damage to the good
    // picture saved just before.
    const std::string message = jpegErrorOf([&] { saveJpeg(huge, file); });
    EXPECT_TRUE(contains(message, file.string())) << message;
    EXPECT_TRUE(contains(message, "65500")) << message;
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"Image_001.jpg"});
}

INSTANTIATE_TEST_SUITE_P(Dimensions, OversizedTest,
                         ::testing::Values(Size{65501, 1}, Size{1, 65501}), [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

using SaveJpegTest = TempFolderTest;

TEST_F(SaveJpegTest, KeepsAWriteProtectedPicture) {
    const fs::path file = folder_ / "Image_001.jpg";
    saveJpeg(bandsPicture(QImage::Format_RGB32), file);
    // Replacing a file by renaming another over it needs only write access to the folder, so the
    // file's own permission has to be respected separately.
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    const Bytes before = readFile(file);

    const std::string message = jpegErrorOf([&] { saveJpeg(noisePicture(32, 16), file); });
    EXPECT_EQ(message, "Cannot write " + file.string() + ": Permission denied");
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"Image_001.jpg"});
}

TEST_F(SaveJpegTest, ReplacesAnExistingPictureCompletely) {
    const fs::path file = folder_ / "Image_001.jpg";
    // A larger old file shows that nothing of it survives past the new end.
    saveJpeg(noisePicture(640, 480), file);
    const QImage picture = bandsPicture(QImage::Format_RGB32);
    const Bytes expected = encodeJpeg(picture);
    // The premise of the test: were the old file not the longer one, leftover bytes at its end
    // could not show.
    ASSERT_GT(fs::file_size(file), expected.size());

    saveJpeg(picture, file);
    EXPECT_EQ(readFile(file), expected);
    const Decoded decoded = decode(readFile(file));
    EXPECT_EQ(decoded.width, picture.width());
    EXPECT_EQ(decoded.height, picture.height());
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"Image_001.jpg"});
}

TEST_F(SaveJpegTest, GivesANewFileTheUmaskPermissionsUnderAUtf8Name) {
    const fs::path file = folder_ / fs::path(u8"Capture été 001.jpg");
    // A new file normally asks for 0666, and this mask leaves 0640. The mask belongs to the whole
    // process, so it is put back straight after the save.
    const mode_t previous = ::umask(027);
    saveJpeg(bandsPicture(QImage::Format_RGB32), file);
    ::umask(previous);

    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(readFile(file), encodeJpeg(bandsPicture(QImage::Format_RGB32)));
    EXPECT_EQ(entries(folder_), std::vector<std::string>{file.filename().string()});
}

TEST_F(SaveJpegTest, RemovesTheTemporaryFileWhenWritingFails) {
    const fs::path file = folder_ / "Image_001.jpg";
    saveJpeg(bandsPicture(QImage::Format_RGB32), file);
    const Bytes before = readFile(file);

    // A file size limit makes write() fail with EFBIG half way through.
    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // By default this signal ends the process when the limit is passed. Ignored, it lets write()
    // return the error the test is after.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit is lowered, since a process may raise that again without special rights.
    // A 64x64 picture of noise at quality 100 needs far more than 512 bytes.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the handler are restored before any check, so that a failure report is not
    // itself cut off.
    const std::string message = jpegErrorOf([&] { saveJpeg(noisePicture(64, 64), file); });
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(message, "Cannot write " + file.string() + ": File too large");
    EXPECT_EQ(readFile(file), before);
    EXPECT_EQ(entries(folder_), std::vector<std::string>{"Image_001.jpg"});
}

struct Unwritable {
    const char* name;
    // Relative to the test's own folder.
    const char* target;
    // The system's error text, expected at the end of the message.
    const char* reason;
};

void PrintTo(const Unwritable& place, std::ostream* out) { *out << place.target; }

class UnwritableTest : public TempFolderTest, public ::testing::WithParamInterface<Unwritable> {};

// Root may write into 0555 folders, so these places are unwritable for everyone.
TEST_P(UnwritableTest, ThrowsNamingTheFileAndLeavesNothingBehind) {
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the folder is listed and the save is tried.
    std::ofstream(folder_ / "afile") << "not a folder";
    const std::vector<std::string> before = entries(folder_);
    const fs::path file = folder_ / GetParam().target;

    const std::string message =
        jpegErrorOf([&] { saveJpeg(bandsPicture(QImage::Format_RGB32), file); });
    EXPECT_EQ(message, "Cannot write " + file.string() + ": " + GetParam().reason);
    // Neither a temporary file nor the missing folder may have been created on the way to the
    // error.
    EXPECT_EQ(entries(folder_), before);
    EXPECT_EQ(readFile(folder_ / "afile"),
              (Bytes{'n', 'o', 't', ' ', 'a', ' ', 'f', 'o', 'l', 'd', 'e', 'r'}));
}

INSTANTIATE_TEST_SUITE_P(Places, UnwritableTest,
                         ::testing::Values(Unwritable{"MissingFolder", "missing/Image_001.jpg",
                                                      "No such file or directory"},
                                           Unwritable{"UnderARegularFile", "afile/Image_001.jpg",
                                                      "Not a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
