/*
 * Scans a multipart body piece by piece, holding no more of it than it needs to judge the form.
 * feed switches between two states: outside a head it looks for the next delimiter, and inside one
 * it gathers text up to the blank line, then has checkHead look at it. Bytes that cannot be judged
 * yet wait in carry_ or head_ for the next piece. The first fault found is kept in why_ and ends
 * the scan; refusal, asked after the last feed, reports it or a missing closing delimiter.
 */
#include "FormShape.h"

#include <set>
#include <vector>

#include "AsciiText.h"

namespace vistrello::server {

namespace {

constexpr std::size_t kLongestHead = 16 * 1024;

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A header's value split at its semicolons, those inside quotes aside.
std::vector<std::string_view> parametersOf(std::string_view value) {
    // The parts are views into value, so they live no longer than its text. There is at least one
    // part, an empty one for an empty value.
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t begun = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && quoted) {
            // Skips the escaped character, so that in "a\";b" the inner quote does not end the
            // quoting and the semicolon does not split.
            ++i;
        } else if (value[i] == '"') {
            quoted = !quoted;
        } else if (value[i] == ';' && !quoted) {
            parts.push_back(trimmed(value.substr(begun, i - begun)));
            begun = i + 1;
        }
    }
    parts.push_back(trimmed(value.substr(begun)));
    return parts;
}

}  // namespace

std::string boundaryOf(std::string_view contentType) {
    // The media type is tried as well, but has no '=' and is passed over. The first boundary wins,
    // its name in upper or lower case: multipart/form-data; Boundary="a;b" gives a;b.
    for (const std::string_view parameter : parametersOf(contentType)) {
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos ||
            lowered(std::string(trimmed(parameter.substr(0, equals)))) != "boundary")
            continue;
        std::string_view value = trimmed(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

// The body's first delimiter has no line break before it: one is put there.
FormShape::FormShape(std::string_view boundary)
    : delimiter_("\r\n--" + std::string(boundary)), carry_("\r\n") {}

void FormShape::feed(std::string_view data) {
    if (closed_ || !why_.empty()) return;
    // What the last piece left undecided goes in front, so a delimiter split between two pieces is
    // found whole.
    std::string window = carry_ + std::string(data);
    carry_.clear();
    std::size_t at = 0;
    for (;;) {
        if (inHead_) {
            head_ += window.substr(at);
            const std::size_t end = head_.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (head_.size() > kLongestHead) why_ = "a part's head is longer than 16 kB";
                return;
            }
            checkHead(std::string_view(head_).substr(0, end));
            // What follows the blank line is the part's body, scanned from its start for the next
            // delimiter. head_ is emptied so that the next part begins afresh.
            window = head_.substr(end + 4);
            head_.clear();
            inHead_ = false;
            at = 0;
            if (!why_.empty()) return;
            continue;
        }
        const std::size_t found = window.find(delimiter_, at);
        if (found == std::string::npos) {
            // A delimiter may have begun in these last bytes. For the boundary abc it is 7
            // characters long, so up to 8 are kept. Counting from at leaves out a match already
            // turned down, which would otherwise be found again.
            const std::size_t keep = std::min(window.size() - at, delimiter_.size() + 1);
            carry_ = window.substr(window.size() - keep);
            return;
        }
        const std::size_t after = found + delimiter_.size();
        // The two characters after the delimiter tell whether it closes the form or opens a part;
        // until both are in, the delimiter is carried over whole.
        if (window.size() < after + 2) {
            carry_ = window.substr(found);
            return;
        }
        const std::string_view next = std::string_view(window).substr(after, 2);
        if (next == "--") {
            closed_ = true;  // what follows is the form's epilogue
            return;
        }
        if (next == "\r\n") {
            inHead_ = true;
            at = after + 2;
        } else {
            at = found + 1;  // the boundary's text inside a longer line: no delimiter
        }
    }
}

// Takes a head without its final blank line. Lines without a colon and headers other than
// Content-Disposition are passed over.
void FormShape::checkHead(std::string_view head) {
    int dispositions = 0;
    while (!head.empty()) {
        const std::size_t end = head.find("\r\n");
        const std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos ||
            lowered(std::string(trimmed(line.substr(0, colon)))) != "content-disposition")
            continue;
        if (++dispositions > 1) {
            why_ = "a part of the form has two Content-Disposition headers";
            return;
        }
        std::set<std::string> seen;
        const auto parameters = parametersOf(line.substr(colon + 1));
        // Part 0 is the disposition itself, such as form-data. Names are compared in lower case:
        // after filename="a", a FILENAME="b" counts as the same parameter and is refused.
        for (std::size_t i = 1; i < parameters.size(); ++i) {
            const std::string name =
                lowered(std::string(trimmed(parameters[i].substr(0, parameters[i].find('=')))));
            if (!seen.insert(name).second) {
                why_ = "a part of the form gives its parameter '" + name + "' twice";
                return;
            }
            // A form names its files with filename alone; another reader would take this.
            if (name == "filename*") {
                why_ = "a part of the form gives filename*: a form's file is named by filename";
                return;
            }
        }
    }
}

std::string FormShape::refusal() const {
    if (!why_.empty()) return why_;
    // Tested after why_, because a scan stopped by a fault does not reach the closing delimiter
    // either.
    if (!closed_) return "the form has no closing delimiter: it was cut short";
    return {};
}

}  // namespace vistrello::server
