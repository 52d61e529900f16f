#pragma once

// The pure part of the service's answers: a failure's status, an error's body, the names a
// deck may come with, a request's id.

#include <optional>
#include <string>
#include <string_view>

#include "AsciiText.h"
#include "Exceptions.h"

namespace vistrello::server {

inline constexpr const char* kJson = "application/json";

// Each kind of failure has its one status: the request's or the deck's fault 4xx (422 for a
// deck that can never be done: damaged, protected, past a bound), what a retry may mend 503,
// the service's own faults 500.
int statusOf(FailureKind kind);
// A deck's own failure, once it was converted: as above, but a usage one is the deck's (the
// request was well formed; the deck has not the slides it names), 422.
int statusOfDeck(FailureKind kind);

// {"error": reason, "kind": name}, with its line break; the kind a failure's, or one of the
// service's own refusals ("unauthorized", "busy", ...).
std::string errorBody(const std::string& reason, std::string_view kind);
inline std::string errorBody(const std::string& reason, FailureKind kind) {
    return errorBody(reason, failureKindName(kind));
}

// A whole HTTP/1.1 answer with an error's JSON body, for a connection the HTTP library does not
// answer itself (one it has not taken yet, or one that is still sending its body), closed
// after it; 429 and 503 say when to try again.
std::string rawErrorAnswer(int status, const std::string& reason, std::string_view kind,
                           const std::string& id, int retryAfter = 1);

// The base name of a sent file name, taken as it is after its last '/' or '\\'; empty when
// none is left or it is "." or "..".
std::string baseName(std::string_view name);

// The client's X-Request-Id when it is a fit one (1 to 128 of A-Z a-z 0-9 . _ - : /), else
// nothing.
std::optional<std::string> fitRequestId(std::string_view id);
// A new one: 32 hex digits from the system's random source.
std::string newRequestId();

// Two texts equal, in a time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace vistrello::server
