#include "ZipAnswer.h"

#include <microhttpd.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>
#include <memory>

#include "AnswerReport.h"
#include "ServerLog.h"
#include "VideoFile.h"
#include "ZipStream.h"

namespace vistrello::server {

namespace {

// The ZIP as it is read; the request counts the bytes.
struct ZipAnswer {
    ZipStream zip;
    std::atomic<std::uint64_t>& bytesOut;
};

ssize_t zipPiece(void* cls, uint64_t, char* into, size_t size) {
    auto& answer = *static_cast<ZipAnswer*>(cls);
    try {
        const std::size_t got = answer.zip.read(into, size);
        if (got == 0) return MHD_CONTENT_READER_END_OF_STREAM;
        answer.bytesOut += got;
        return static_cast<ssize_t>(got);
    } catch (const std::exception& error) {
        say(LogLevel::Error, error.what());
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
}

}  // namespace

std::vector<ZipEntry> answerEntries(const Conversion& conversion, const std::string& deckName) {
    std::vector<ZipEntry> entries;
    for (const convert::Pictured& picture : conversion.pictures)
        entries.push_back({answerName(picture), picture.file, {}});
    entries.push_back({"pictures.json", {}, answerReport(conversion, deckName)});
    return entries;
}

MHD_Response* zipAnswer(const Conversion& conversion, const std::string& deckName,
                        std::atomic<std::uint64_t>& bytesOut) {
    std::unique_ptr<ZipAnswer> zip(
        new ZipAnswer{ZipStream(answerEntries(conversion, deckName)), bytesOut});
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, zipPiece, zip.get(),
                                          [](void* cls) { delete static_cast<ZipAnswer*>(cls); });
    if (!response) throw Exception("cannot make the answer");
    zip.release();
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/zip");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION,
                            "attachment; filename=\"pictures.zip\"");
    return response;
}

namespace {

// JSON with every character past ASCII as \\uXXXX: a header's value is ASCII.
std::string asciiJson(const std::string& json) {
    const std::u16string text = QString::fromStdString(json).toStdU16String();
    std::string ascii;
    for (const char16_t unit : text) {
        if (unit < 0x80 && unit >= 0x20) {
            ascii += static_cast<char>(unit);
        } else if (unit >= 0x80) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(unit));
            ascii += escaped;
        }
    }
    return ascii;
}

}  // namespace

MHD_Response* videoAnswer(const Conversion& conversion, const std::string& deckName,
                          std::atomic<std::uint64_t>& bytesOut) {
    video::VideoFormat format{};
    video::videoFormatNamed(conversion.job.options.video, format);
    const std::string path = conversion.job.folder + video::extensionOf(format);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw Exception("cannot read the video made");
    }
    // The response closes the file; its folder may go before it is sent.
    MHD_Response* response =
        MHD_create_response_from_fd(static_cast<std::uint64_t>(file.st_size), fd);
    if (!response) {
        ::close(fd);
        throw Exception("cannot make the answer");
    }
    bytesOut += static_cast<std::uint64_t>(file.st_size);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, video::mediaTypeOf(format));
    const std::string disposition =
        std::string("attachment; filename=\"show") + video::extensionOf(format) + "\"";
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.c_str());
    std::string report = answerReport(conversion, deckName);
    if (!report.empty() && report.back() == '\n') report.pop_back();
    MHD_add_response_header(response, "X-Vistrello-Report", asciiJson(report).c_str());
    return response;
}

}  // namespace vistrello::server
