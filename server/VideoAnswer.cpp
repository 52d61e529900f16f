/*
 * Answers with a finished video by handing its open file to libmicrohttpd, which sends it from the
 * descriptor, so the video is never loaded into memory here. The name and the report travel in
 * headers beside it.
 */
#include "VideoAnswer.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AnswerReport.h"
#include "VideoFile.h"

namespace vistrello::server {

MHD_Response* videoAnswer(const Conversion& conversion, const std::string& deckName,
                          std::atomic<std::uint64_t>& bytesOut) {
    video::VideoFormat format{};
    video::videoFormatNamed(conversion.job.options.video, format);
    const std::string path = conversion.job.folder + video::extensionOf(format);
    // O_NOFOLLOW makes the open fail on a symbolic link, and the S_ISREG check below turns away a
    // directory or a device.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat file {};
    if (fd < 0 || ::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) {
        if (fd >= 0) ::close(fd);
        throw Exception("cannot read the video made");
    }
    // The response closes the file; its folder may go before it is sent.
    MHD_Response* response =
        MHD_create_response_from_fd(static_cast<std::uint64_t>(file.st_size), fd);
    // The library takes over the descriptor only with a response made; without one it is still
    // this function's to close.
    if (!response) {
        ::close(fd);
        throw Exception("cannot make the answer");
    }
    bytesOut += static_cast<std::uint64_t>(file.st_size);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, video::mediaTypeOf(format));
    // The conversion must hold a video by now: the optional is dereferenced unchecked.
    const std::string disposition = attachment(answerName(*conversion.video, deckName));
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION, disposition.c_str());
    MHD_add_response_header(response, "X-Vistrello-Report",
                            reportHeader(conversion, deckName).c_str());
    return response;
}

}  // namespace vistrello::server
