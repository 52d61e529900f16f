#pragma once

#include <optional>
#include <string>

#include "Dispatch.h"

namespace vistrello {

// The system's text for a failure code, if it has one.
std::optional<std::string> systemErrorText(HRESULT code);

// The automation error: the server's own description when it gave one, else the
// system's text for the code, else "Erreur OLE %.8x".
class EOleSysError : public Exception {
public:
    explicit EOleSysError(HRESULT code, const std::string& description = {});
    HRESULT errorCode() const { return code_; }

private:
    HRESULT code_;
};

std::string oleErrorMessage(HRESULT code, const std::string& description = {});

}  // namespace vistrello
