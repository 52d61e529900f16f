#pragma once

#include <stdexcept>
#include <string>

namespace vistrello {

// The toolkit's base error: its message is what the error box shows.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

// The silent abort: ends a job without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

}  // namespace vistrello
