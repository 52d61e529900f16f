#pragma once

#include <string>
#include <vector>

#include "Dispatch.h"

namespace vistrello {

// Every late-bound call goes this way: the name becomes a dispatch identifier, then
// Invoke runs it, both with the system's default locale. A failure of either throws
// EOleSysError. A property put names its one argument DISPID_PROPERTYPUT and asks for
// no result; method calls and property gets always ask for one.
Variant lateBoundCall(const Variant& object, const std::string& member, DispatchKind kind,
                      std::vector<Variant> args = {});

inline Variant getProperty(const Variant& object, const std::string& member) {
    return lateBoundCall(object, member, DISPATCH_PROPERTYGET);
}

inline void setProperty(const Variant& object, const std::string& member, Variant value) {
    lateBoundCall(object, member, DISPATCH_PROPERTYPUT, {std::move(value)});
}

inline Variant callMethod(const Variant& object, const std::string& member,
                          std::vector<Variant> args = {}) {
    return lateBoundCall(object, member, DISPATCH_METHOD, std::move(args));
}

}  // namespace vistrello
