/*
 * Makes the PowerPoint.Application objects over one shared LibreOffice, either by attaching to an
 * office that already answers or by starting one, and turns failures into HRESULTs.
 */
#include <com/sun/star/uno/Exception.hpp>

#include "ClassRegistry.h"
#include "DispatchObject.h"
#include "ImpressObjects.h"
#include "ImpressOffice.h"
#include "ImpressServer.h"
#include "UnoText.h"

namespace vistrello::impress {

namespace {

// The class behind "PowerPoint.Application": one private office for the process.
class ImpressFactory : public ClassFactory {
public:
    HRESULT GetActiveObject(DispatchPtr& object) override {
        try {
            // Built on first use and kept, so both methods share one office. If the constructor
            // throws, office_ stays empty and the next call tries again.
            if (!office_) office_ = std::make_shared<ImpressOffice>();
            if (!office_->attach()) return MK_E_UNAVAILABLE;
            object = makeApplication(office_);
            return S_OK;
        } catch (...) {
            return MK_E_UNAVAILABLE;
        }
    }

    HRESULT CreateInstance(DispatchPtr& object, std::string& why) override {
        try {
            if (!office_) office_ = std::make_shared<ImpressOffice>();
            office_->start();
            object = makeApplication(office_);
            return S_OK;
        } catch (const std::exception& error) {
            why = error.what();
        } catch (const css::uno::Exception& error) {
            // UNO exceptions do not derive from std::exception, so they need a handler of their
            // own.
            why = "LibreOffice failed to start: " + toStdString(error.Message);
        }
        return CO_E_SERVER_EXEC_FAILURE;
    }

private:
    std::shared_ptr<ImpressOffice> office_;
};

}  // namespace

}  // namespace vistrello::impress

// Exported under an unmangled name, so it can be looked up at run time. Nothing here keeps or
// deletes the object.
extern "C" __attribute__((visibility("default"))) vistrello::ClassFactory*
vistrelloCreateImpressFactory() {
    return new vistrello::impress::ImpressFactory();
}
