/*
 * Turns failures into HTTP statuses and JSON error bodies, and vets or makes the short texts that
 * go with a request. The functions keep no state between calls. statusOfDeck defers to statusOf
 * for all but one kind, and rawErrorAnswer wraps errorBody's text in a status line and headers of
 * its own.
 */
#include "HttpAnswers.h"

#include <sys/random.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vistrello::server {

int statusOf(FailureKind kind) {
    // The switch has no default, so a compiler that warns of unhandled enumerators can point out a
    // new kind; at run time a value outside the cases gets 500.
    switch (kind) {
        case FailureKind::Usage:
        case FailureKind::DeckMissing:
            return 400;
        case FailureKind::NotPresentation:
            return 415;
        // What the deck is: sent again, it fails again, so nothing may retry it.
        case FailureKind::Damaged:
        case FailureKind::Password:
        case FailureKind::NoSlides:
        case FailureKind::TooManyPictures:
        case FailureKind::LimitReached:
        case FailureKind::OfficeDied:
        case FailureKind::OfficeFrozen:
            return 422;
        // What a retry may mend, told with Retry-After.
        case FailureKind::Stopped:
        case FailureKind::OfficeUnavailable:
            return 503;
        case FailureKind::Failed:
        case FailureKind::FolderUnusable:
        case FailureKind::FolderTaken:
        case FailureKind::PictureUnwritable:
        case FailureKind::ShowLost:
            return 500;
    }
    return 500;
}

int statusOfDeck(FailureKind kind) { return kind == FailureKind::Usage ? 422 : statusOf(kind); }

std::string errorBody(const std::string& reason, std::string_view kind) {
    // The JSON writer escapes quotes and line breaks in reason, so the body stays on one line:
    // {"error":"no \"x\"","kind":"busy"}.
    const QJsonObject object{
        {"error", QString::fromStdString(reason)},
        {"kind", QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size()))}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

namespace {

const char* phraseOf(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 429:
            return "Too Many Requests";
        case 431:
            return "Request Header Fields Too Large";
        // 503 and every status not listed above read so; a new status sent through rawErrorAnswer
        // needs its own case.
        default:
            return "Service Unavailable";
    }
}

}  // namespace

std::string rawErrorAnswer(int status, const std::string& reason, std::string_view kind,
                           const std::string& id, int retryAfter) {
    const std::string body = errorBody(reason, kind);
    // The length counts the body's bytes, its line break included. id goes into its header as it
    // is, so it must hold no line break; ids from fitRequestId and newRequestId hold none.
    std::string text =
        "HTTP/1.1 " + std::to_string(status) + " " + phraseOf(status) +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: close\r\nX-Request-Id: " + id + "\r\n";
    if (status == 429 || status == 503)
        text += "Retry-After: " + std::to_string(retryAfter) + "\r\n";
    return text + "\r\n" + body;
}

std::string baseName(std::string_view name) {
    // Both separators count on any platform: C:\decks\a.odp gives a.odp, and a name ending in a
    // slash gives an empty one.
    const auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name == "." || name == "..") return {};
    return std::string(name);
}

std::optional<std::string> fitRequestId(std::string_view id) {
    if (id.empty() || id.size() > 128) return std::nullopt;
    // The cast matters: isalnum is undefined for a negative char, which a byte above 127 may be.
    for (const char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) &&
            std::string_view("._-:/").find(c) == std::string_view::npos)
            return std::nullopt;
    return std::string(id);
}

std::string newRequestId() {
    unsigned char bytes[16] = {};
    // getrandom may return fewer bytes than asked, or -1 when a signal interrupts it; the loop
    // goes on from what it has until all 16 are in.
    for (std::size_t got = 0; got < sizeof bytes;) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    std::string id;
    for (const unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        id += hex;
    }
    return id;
}

bool sameSecret(std::string_view a, std::string_view b) {
    // An empty b matches nothing, not even an empty a; this also keeps the modulo below from
    // dividing by zero.
    if (b.empty()) return false;
    // A difference in length is noted first and never cleared. With a = abab and b = ab each
    // compared pair is equal, yet the result is false. The loop has no early exit, so its length
    // follows a alone.
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        differ |= static_cast<unsigned char>(a[i] ^ b[i % b.size()]);
    return differ == 0;
}

}  // namespace vistrello::server
