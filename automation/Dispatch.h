#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Variant.h"

namespace vistrello {

using HRESULT = std::int32_t;
using DISPID = std::int32_t;
using LCID = std::uint32_t;

constexpr bool FAILED(HRESULT result) { return result < 0; }
constexpr HRESULT hresult(std::uint32_t code) { return static_cast<HRESULT>(code); }

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = hresult(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
constexpr HRESULT E_FAIL = hresult(0x80004005);
constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult(0x80020003);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult(0x80020006);
constexpr HRESULT DISP_E_EXCEPTION = hresult(0x80020009);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult(0x8002000E);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult(0x80040154);
constexpr HRESULT MK_E_UNAVAILABLE = hresult(0x800401E3);
constexpr HRESULT CO_E_CLASSSTRING = hresult(0x800401F3);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = hresult(0x80080005);

constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_PROPERTYPUT = -3;

enum DispatchKind : std::uint16_t {
    DISPATCH_METHOD = 1,
    DISPATCH_PROPERTYGET = 2,
    DISPATCH_PROPERTYPUT = 4,
};

struct DispParams {
    std::vector<Variant> args;
    std::vector<DISPID> namedArgs;
};

// What a server says went wrong when it answers DISP_E_EXCEPTION: its text, the failure's
// own code (failureCode of its kind), and the same failure told without the caller's
// context, for a line that names the deck already.
struct ExcepInfo {
    std::string source;
    std::string description;
    HRESULT scode = 0;
    std::string reason;
};

// A late-bound automation object: members are found by name at run time.
class IDispatch {
public:
    virtual ~IDispatch() = default;
    virtual HRESULT GetIDsOfNames(const std::u16string& name, LCID locale, DISPID& id) = 0;
    virtual HRESULT Invoke(DISPID id, LCID locale, DispatchKind kind, const DispParams& params,
                           Variant* result, ExcepInfo* excepInfo) = 0;
};

}  // namespace vistrello
