#pragma once

// A request's head as it came, before the HTTP library reads it: so that what a proxy in
// front reads one way is never read here another way.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vistrello::server {

// Bytes a request's head may take, its last empty line with it.
inline constexpr std::size_t kLongestHead = 16 * 1024;

// Where the head ends in `received` (just past its empty line), or nothing while it is not
// whole.
std::optional<std::size_t> headLength(std::string_view received);

struct HeadRefusal {
    int status;
    std::string reason;
};

// Why a whole head is refused: a header that is no `name: value` (a space before its colon,
// a folded line), a Content-Length that is no number or given twice, one beside a
// Transfer-Encoding, or a transfer coding other than chunked alone. Nothing when it is
// read one way only.
std::optional<HeadRefusal> headRefusal(std::string_view head);

// The request line of a head (METHOD TARGET VERSION) in its parts, for the log; empty
// parts where it has none.
struct RequestLine {
    std::string method, target;
};
RequestLine requestLine(std::string_view head);

}  // namespace vistrello::server
