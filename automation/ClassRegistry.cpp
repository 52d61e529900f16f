/*
 * Resolves automation classes in two steps: a program identifier gives a CLSID, and the CLSID
 * gives the factory that finds or creates the object. Lookup failures come back as HRESULT codes.
 */
#include "ClassRegistry.h"

namespace vistrello {

void ClassRegistry::registerClass(const std::u16string& progId, const CLSID& clsid,
                                  std::shared_ptr<ClassFactory> factory) {
    // Registering the same identifier or CLSID again replaces the earlier entry.
    progIds_[progId] = clsid;
    factories_[clsid] = std::move(factory);
}

HRESULT ClassRegistry::CLSIDFromProgID(const std::u16string& progId, CLSID& clsid) const {
    const auto found = progIds_.find(progId);
    // The caller's clsid is left untouched on failure.
    if (found == progIds_.end()) return CO_E_CLASSSTRING;
    clsid = found->second;
    return S_OK;
}

HRESULT ClassRegistry::GetActiveObject(const CLSID& clsid, DispatchPtr& object) const {
    const auto found = factories_.find(clsid);
    if (found == factories_.end()) return MK_E_UNAVAILABLE;
    return found->second->GetActiveObject(object);
}

HRESULT ClassRegistry::CoCreateInstance(const CLSID& clsid, DispatchPtr& object,
                                        std::string& why) const {
    const auto found = factories_.find(clsid);
    if (found == factories_.end()) return REGDB_E_CLASSNOTREG;
    const HRESULT result = found->second->CreateInstance(object, why);
    // Success without an object becomes a failure, so callers need not test for null after a
    // successful creation.
    if (!FAILED(result) && !object) return E_NOINTERFACE;
    return result;
}

}  // namespace vistrello
