#pragma once

#include <optional>
#include <string>

#include "Dispatch.h"

namespace vistrello {

// The system's text for a failure code, if it has one.
std::optional<std::string> systemErrorText(HRESULT code);

// A failure's kind as an automation code, and back: our kinds travel as codes of the
// interface's own range; the system's codes for a server that is missing or failed to start
// say that the office could not be had.
HRESULT failureCode(FailureKind kind);
FailureKind failureKindOfCode(HRESULT code);

// The automation error: the server's own description when it gave one, else the
// system's text for the code, else "Erreur OLE %.8x". Its kind is the server's `scode`, or
// else the code's.
class EOleSysError : public Exception {
public:
    explicit EOleSysError(HRESULT code, const std::string& description = {}, HRESULT scode = 0,
                          const std::string& reason = {});
    HRESULT errorCode() const { return code_; }

private:
    HRESULT code_;
};

std::string oleErrorMessage(HRESULT code, const std::string& description = {});

}  // namespace vistrello
