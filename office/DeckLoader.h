#pragma once

// Loading a deck into the office: never a dialog, never a macro, and nothing a failed job
// left open stays beside it.

#include <com/sun/star/lang/XComponent.hpp>
#include <string>

namespace vistrello::impress {

class OfficeProcess;

// Loads the presentation at `path`, read-only and shown; a ".pps" with the filter that lets
// its show paint. Throws EAutomationError saying why the office could not load it.
com::sun::star::uno::Reference<com::sun::star::lang::XComponent> loadDeck(OfficeProcess& office,
                                                                          const std::string& path);

// Whether the file opens as a slide show, as a ".pps" does.
bool opensAsShow(const std::string& path);

}  // namespace vistrello::impress
