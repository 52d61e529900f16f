#pragma once

#include <map>
#include <memory>
#include <string>

#include "Dispatch.h"

namespace vistrello {

struct CLSID {
    std::string guid;
    friend auto operator<=>(const CLSID&, const CLSID&) = default;
};

// What a registered automation server provides: its running object, and new instances.
class ClassFactory {
public:
    virtual ~ClassFactory() = default;
    virtual HRESULT GetActiveObject(DispatchPtr& object) = 0;
    // `why` receives a plain description when creation fails.
    virtual HRESULT CreateInstance(DispatchPtr& object, std::string& why) = 0;
};

// The classes known by program identifier, as the system's class registration would.
class ClassRegistry {
public:
    void registerClass(const std::u16string& progId, const CLSID& clsid,
                       std::shared_ptr<ClassFactory> factory);

    HRESULT CLSIDFromProgID(const std::u16string& progId, CLSID& clsid) const;
    HRESULT GetActiveObject(const CLSID& clsid, DispatchPtr& object) const;
    HRESULT CoCreateInstance(const CLSID& clsid, DispatchPtr& object, std::string& why) const;

private:
    std::map<std::u16string, CLSID> progIds_;
    std::map<CLSID, std::shared_ptr<ClassFactory>> factories_;
};

}  // namespace vistrello
