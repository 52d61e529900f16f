/*
 * Answers with a ZIP that is produced while it is sent, so its length is not known beforehand.
 * zipAnswer() lists the entries, wraps them in a ZipStream and gives that to libmicrohttpd, which
 * calls zipPiece() for each block and frees the state with the response.
 */
#include "ZipAnswer.h"

#include <microhttpd.h>

#include <cstdio>
#include <memory>

#include "AnswerReport.h"
#include "ServerLog.h"
#include "ZipStream.h"

namespace vistrello::server {

namespace {

// The ZIP as it is read; the request counts the bytes.
struct ZipAnswer {
    ZipStream zip;
    std::atomic<std::uint64_t>& bytesOut;
};

// Exceptions stop here, since they must not pass through the C library that calls this. By then
// the status and headers are out, so a failure can only break off the body.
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
    // A picture's entry carries a path and no text; the report below carries a text and no path,
    // which is how ZipStream tells them apart.
    for (const convert::Pictured& picture : conversion.pictures)
        entries.push_back({answerName(picture), picture.file, {}});
    entries.push_back({"pictures.json", {}, answerReport(conversion, deckName)});
    return entries;
}

MHD_Response* zipAnswer(const Conversion& conversion, const std::string& deckName,
                        std::atomic<std::uint64_t>& bytesOut) {
    // The ZipStream is built in place inside the new object and not moved, so the address it gave
    // to libarchive stays right.
    std::unique_ptr<ZipAnswer> zip(
        new ZipAnswer{ZipStream(answerEntries(conversion, deckName)), bytesOut});
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 64 * 1024, zipPiece, zip.get(),
                                          [](void* cls) { delete static_cast<ZipAnswer*>(cls); });
    if (!response) throw Exception("cannot make the answer");
    // From here the response's freeing callback owns the state; until now the unique_ptr would
    // free it if no response was made.
    zip.release();
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "application/zip");
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_DISPOSITION,
                            "attachment; filename=\"pictures.zip\"");
    return response;
}

}  // namespace vistrello::server
