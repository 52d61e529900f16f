/*
 * Translates between automation codes, readable messages and failure kinds. EOleSysError combines
 * these: its message comes from oleErrorMessage and its kind from failureKindOfCode. On the server
 * side failureCode does the reverse, so a kind survives the trip through an HRESULT.
 */
#include "OleError.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace vistrello {

std::optional<std::string> systemErrorText(HRESULT code) {
    static constexpr std::array<std::pair<HRESULT, const char*>, 14> texts{{
        {E_NOTIMPL, "Not implemented"},
        {E_NOINTERFACE, "No such interface supported"},
        {E_FAIL, "Unspecified error"},
        {E_UNEXPECTED, "Catastrophic failure"},
        {DISP_E_MEMBERNOTFOUND, "Member not found"},
        {DISP_E_TYPEMISMATCH, "Type mismatch"},
        {DISP_E_UNKNOWNNAME, "Unknown name"},
        {DISP_E_EXCEPTION, "Exception occurred"},
        {DISP_E_BADPARAMCOUNT, "Invalid number of parameters"},
        {REGDB_E_CLASSNOTREG, "Class not registered"},
        {MK_E_UNAVAILABLE, "Operation unavailable"},
        {CO_E_CLASSSTRING, "Invalid class string"},
        {CO_E_SERVER_EXEC_FAILURE, "Server execution failed"},
        {S_OK, "The operation completed successfully"},
    }};
    for (const auto& [known, text] : texts) {
        if (known == code) return text;
    }
    return std::nullopt;
}

namespace {

// Drops trailing spaces, line ends and full stops in any mix: "Not found. \r\n" gives "Not found".
// errorBoxText adds a full stop again for display.
std::string trimTrailing(std::string text) {
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

}  // namespace

std::string oleErrorMessage(HRESULT code, const std::string& description) {
    // A description made only of spaces, line ends and full stops counts as none.
    if (!trimTrailing(description).empty()) return trimTrailing(description);
    if (auto text = systemErrorText(code)) return *text;
    char buffer[32];
    // Needs 20 bytes with the terminator, as in "Erreur OLE 80070005".
    std::snprintf(buffer, sizeof buffer, "Erreur OLE %.8x", static_cast<unsigned>(code));
    return buffer;
}

namespace {

// FACILITY_ITF, past the codes the system defines there.
constexpr std::uint32_t kFirstKindCode = 0x80040200;

}  // namespace

HRESULT failureCode(FailureKind kind) {
    // A kind with value 2 becomes 0x80040202. The numeric values of FailureKind are thus part of
    // what client and server must agree on.
    return hresult(kFirstKindCode + static_cast<std::uint32_t>(kind));
}

FailureKind failureKindOfCode(HRESULT code) {
    // Failure codes are negative as HRESULT; the range test needs them unsigned.
    const auto value = static_cast<std::uint32_t>(code);
    // A kind added beyond kLastFailureKind would come back as Failed unless that constant moves
    // too.
    if (value >= kFirstKindCode && value <= kFirstKindCode + static_cast<std::uint32_t>(kLastFailureKind))
        return static_cast<FailureKind>(value - kFirstKindCode);
    if (code == REGDB_E_CLASSNOTREG || code == CO_E_SERVER_EXEC_FAILURE)
        return FailureKind::OfficeUnavailable;
    return FailureKind::Failed;
}

// An scode of 0 means the server gave none, and the kind then comes from code. errorCode() still
// returns code, even when scode decided the kind.
EOleSysError::EOleSysError(HRESULT code, const std::string& description, HRESULT scode,
                           const std::string& reason)
    : Exception(oleErrorMessage(code, description), failureKindOfCode(scode ? scode : code),
                trimTrailing(reason)),
      code_(code) {}

}  // namespace vistrello
