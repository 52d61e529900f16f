#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Dispatch.h"

namespace vistrello {

// A server-side error that Invoke reports as DISP_E_EXCEPTION with this description.
class EAutomationError : public Exception {
public:
    using Exception::Exception;
};

// An IDispatch whose members are a table of names, each with the kinds of call it
// answers and how many arguments it takes. Names match regardless of letter case.
class DispatchObject : public IDispatch {
public:
    using Handler = std::function<Variant(const std::vector<Variant>& args)>;

    HRESULT GetIDsOfNames(const std::u16string& name, LCID locale, DISPID& id) override;
    HRESULT Invoke(DISPID id, LCID locale, DispatchKind kind, const DispParams& params,
                   Variant* result, ExcepInfo* excepInfo) override;

protected:
    void addMember(std::u16string name, unsigned kinds, std::size_t argumentCount, Handler handler);
    // What a failed member call reports: our errors as they are, any other as a plain one.
    virtual Exception describeFailure(std::exception_ptr failure) const;

private:
    struct Member {
        std::u16string name;
        unsigned kinds;
        std::size_t argumentCount;
        Handler handler;
    };
    std::vector<Member> members_;
};

}  // namespace vistrello
