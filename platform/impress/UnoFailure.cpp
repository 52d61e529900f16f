/*
 * Words a caught exception for the user by rethrowing it and letting the first matching handler
 * choose the text.
 */
#include "UnoFailure.h"

#include <com/sun/star/lang/DisposedException.hpp>

#include "UnoText.h"

namespace vistrello::impress {

std::string describeUnoFailure(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const com::sun::star::lang::DisposedException&) {
        // DisposedException derives from uno::Exception, so its handler must stay ahead of that
        // one.
        return "LibreOffice stopped answering";
    } catch (const com::sun::star::uno::Exception& error) {
        return "LibreOffice failed: " + toStdString(error.Message);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "Unexpected failure";
    }
}

}  // namespace vistrello::impress
