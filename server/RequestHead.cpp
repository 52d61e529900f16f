/*
 * Finds where a request's head ends, then refuses one that two readers could take differently.
 * headLength is asked first, as bytes arrive; headRefusal and requestLine expect the whole head it
 * measured, and each splits it into lines anew. The lines are views into the caller's buffer,
 * while what is returned is copied. Nothing is kept between calls.
 */
#include "RequestHead.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace vistrello::server {

namespace {

// The characters HTTP allows in a header's name. A space is not among them, which is how "Host :
// x" gets refused. The cast is needed because isalnum is undefined for negative values.
bool tokenChar(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool sameName(std::string_view a, std::string_view b) {
    // Sizes are compared first, since std::equal reads as much of `b` as `a` is long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The head's lines, the blank ones a client may send before its request line dropped.
std::vector<std::string_view> linesOf(std::string_view head) {
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < head.size();) {
        const std::size_t end = head.find("\r\n", at);
        if (end == std::string_view::npos) break;
        const std::string_view line = head.substr(at, end - at);
        // Blank lines count only once a request line was seen; those at the end go below.
        if (!line.empty() || !lines.empty()) lines.push_back(line);
        at = end + 2;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

// The length includes blank lines sent ahead: for "\r\nGET / HTTP/1.1\r\n\r\n" the search starts
// at 2, finds the end at 16 and gives 20.
std::optional<std::size_t> headLength(std::string_view received) {
    std::size_t from = 0;
    // Blank lines before the request line are no end.
    while (received.substr(from).starts_with("\r\n")) from += 2;
    const std::size_t end = received.find("\r\n\r\n", from);
    if (end == std::string_view::npos) return std::nullopt;
    return end + 4;
}

std::optional<HeadRefusal> headRefusal(std::string_view head) {
    const std::vector<std::string_view> lines = linesOf(head);
    if (lines.empty()) return HeadRefusal{400, "the request has no request line"};
    // Counted as well as kept, so that a header given twice is noticed even when both values
    // agree.
    int lengths = 0, codings = 0;
    std::string_view length, coding;
    for (std::size_t n = 1; n < lines.size(); ++n) {
        const std::string_view line = lines[n];
        // front() needs a line that is not empty. That holds for a head cut at its first empty
        // line, as headLength cuts it.
        if (line.front() == ' ' || line.front() == '\t')
            return HeadRefusal{400, "a header is folded onto a second line"};
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        // Without a colon the name is the whole line, so this test has to come before the value is
        // taken.
        if (colon == std::string_view::npos || name.empty() ||
            !std::all_of(name.begin(), name.end(), tokenChar))
            return HeadRefusal{400, "a header is no 'name: value' (a space before its colon?)"};
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (sameName(name, "Content-Length")) {
            ++lengths;
            length = value;
        } else if (sameName(name, "Transfer-Encoding")) {
            ++codings;
            coding = value;
        }
    }
    if (lengths > 1) return HeadRefusal{400, "the request gives its Content-Length twice"};
    // Digits alone, so "+5" and "5, 5" are refused. Nineteen of them always fit in 64 unsigned
    // bits, while twenty might not.
    if (lengths == 1 &&
        (length.empty() || length.size() > 19 ||
         !std::all_of(length.begin(), length.end(), [](char c) { return c >= '0' && c <= '9'; })))
        return HeadRefusal{400, "the request's Content-Length is no number"};
    if (codings > 0 && lengths > 0)
        return HeadRefusal{400, "the request gives both a Content-Length and a Transfer-Encoding"};
    // The value is compared as a whole: "Chunked" passes, "gzip, chunked" does not.
    if (codings > 1 || (codings == 1 && !sameName(coding, "chunked")))
        return HeadRefusal{400, "the request's Transfer-Encoding is other than chunked alone"};
    // Routes are matched on the path as sent, as a proxy in front matches it: no route has an
    // escape, so a path with one is at none (not /metrics for /%6detrics).
    const std::string target = requestLine(head).target;
    // Escapes after the '?' are left alone: "/health?a=%20" passes, "/he%61lth" is answered 404.
    const std::string path = target.substr(0, target.find('?'));
    if (path.find('%') != std::string::npos)
        return HeadRefusal{404, "nothing is at " + path.substr(0, 200) +
                                    ": a path is matched as it is sent, escapes and all"};
    return std::nullopt;
}

// Splits at the first two spaces: "GET /health HTTP/1.1" gives GET and /health. A line without a
// space is all method, its target empty.
RequestLine requestLine(std::string_view head) {
    const std::vector<std::string_view> lines = linesOf(head);
    if (lines.empty()) return {};
    const std::string_view line = lines.front();
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return {std::string(line), {}};
    const std::size_t next = line.find(' ', space + 1);
    return {
        std::string(line.substr(0, space)),
        std::string(line.substr(space + 1, next == std::string_view::npos ? std::string_view::npos
                                                                          : next - space - 1))};
}

}  // namespace vistrello::server
