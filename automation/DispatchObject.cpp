/*
 * Implements late-bound calls over a table of members filled by addMember. GetIDsOfNames turns a
 * name into an identifier, and Invoke uses it to find the member, check the call's kind and
 * arguments, and run the handler. Exceptions from a handler are turned into an HRESULT and an
 * ExcepInfo.
 */
#include "DispatchObject.h"

#include <algorithm>

#include "OleError.h"

namespace vistrello {

namespace {

// Folds ASCII letters only; other characters must match exactly.
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

bool sameName(const std::u16string& a, const std::u16string& b) {
    return std::ranges::equal(a, b, [](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

}  // namespace

void DispatchObject::addMember(std::u16string name, unsigned kinds, std::size_t argumentCount,
                               Handler handler) {
    // A member's position determines its identifier, so entries may be appended but not reordered
    // once identifiers have been handed out.
    members_.push_back({std::move(name), kinds, argumentCount, std::move(handler)});
}

HRESULT DispatchObject::GetIDsOfNames(const std::u16string& name, LCID, DISPID& id) {
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (sameName(members_[i].name, name)) {
            // Identifiers start at 1: the first member gets 1, the third 3. If two names match,
            // the earlier one wins.
            id = static_cast<DISPID>(i + 1);
            return S_OK;
        }
    }
    id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchObject::Invoke(DISPID id, LCID, DispatchKind kind, const DispParams& params,
                               Variant* result, ExcepInfo* excepInfo) {
    if (id < 1 || static_cast<std::size_t>(id) > members_.size()) return DISP_E_MEMBERNOTFOUND;
    const Member& member = members_[id - 1];
    // kinds is a bit mask: 6 (get 2 + put 4) accepts a get or a put and refuses a method call, 1.
    if ((member.kinds & kind) == 0) return DISP_E_MEMBERNOTFOUND;
    const bool isPut = kind == DISPATCH_PROPERTYPUT;
    // A put carries exactly one value, named DISPID_PROPERTYPUT; the member's argumentCount is not
    // consulted for it.
    if (isPut &&
        (params.namedArgs != std::vector<DISPID>{DISPID_PROPERTYPUT} || params.args.size() != 1))
        return DISP_E_BADPARAMCOUNT;
    if (!isPut && (!params.namedArgs.empty() || params.args.size() != member.argumentCount))
        return DISP_E_BADPARAMCOUNT;
    try {
        Variant value = member.handler(params.args);
        if (result) *result = std::move(value);
        return S_OK;
    } catch (...) {
        if (excepInfo) {
            const Exception failure = describeFailure(std::current_exception());
            excepInfo->description = failure.what();
            // The kind travels as a numeric code, which failureKindOfCode turns back into a kind
            // on the caller's side.
            excepInfo->scode = failureCode(failure.kind());
            excepInfo->reason = failure.reason();
        }
        return DISP_E_EXCEPTION;
    }
}

Exception DispatchObject::describeFailure(std::exception_ptr failure) const {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        // Returned by value, so a derived error is reduced to its Exception part.
        return error;
    } catch (const std::exception& error) {
        return Exception(error.what());
    } catch (...) {
        return Exception("Unexpected failure");
    }
}

}  // namespace vistrello
