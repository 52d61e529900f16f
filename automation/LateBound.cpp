/*
 * Runs one late-bound call from name lookup to result, and turns HRESULT failures into exceptions,
 * so callers work with values and never test codes.
 */
#include "LateBound.h"

#include "OleError.h"

namespace vistrello {

Variant lateBoundCall(const Variant& object, const std::string& member, DispatchKind kind,
                      std::vector<Variant> args) {
    // Both tests are needed before the dereference below: a Variant can be of dispatch type and
    // still hold a null pointer.
    if (object.type() != VarType::Dispatch || !object.asDispatch())
        throw EVariantTypeCastError("Variant does not reference an automation object");
    IDispatch& target = *object.asDispatch();

    DISPID id = DISPID_UNKNOWN;
    HRESULT result = target.GetIDsOfNames(toWide(member), LOCALE_SYSTEM_DEFAULT, id);
    if (FAILED(result)) throw EOleSysError(result);

    DispParams params{std::move(args), {}};
    if (kind == DISPATCH_PROPERTYPUT) params.namedArgs.push_back(DISPID_PROPERTYPUT);
    Variant value;
    ExcepInfo excepInfo;
    result = target.Invoke(id, LOCALE_SYSTEM_DEFAULT, kind, params,
                           kind == DISPATCH_PROPERTYPUT ? nullptr : &value, &excepInfo);
    // Only DISP_E_EXCEPTION comes with the server's own account in excepInfo; for other codes the
    // text and the kind derive from the code itself.
    if (FAILED(result))
        throw result == DISP_E_EXCEPTION ? EOleSysError(result, excepInfo.description,
                                                        excepInfo.scode, excepInfo.reason)
                                         : EOleSysError(result);
    return value;
}

}  // namespace vistrello
