#include "VideoAnswer.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <cstdio>

#include "AnswerReport.h"
#include "VideoFile.h"

namespace vistrello::server {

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
        "attachment; filename=\"" + answerName(*conversion.video) + "\"";
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.c_str());
    std::string report = answerReport(conversion, deckName);
    if (!report.empty() && report.back() == '\n') report.pop_back();
    MHD_add_response_header(response, "X-Vistrello-Report", asciiJson(report).c_str());
    return response;
}

}  // namespace vistrello::server
