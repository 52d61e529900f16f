#pragma once

// Loading a deck into the office: never a dialog, never a macro, and nothing a failed job
// left open stays beside it.

#include <com/sun/star/lang/XComponent.hpp>
#include <string>

namespace vistrello::impress {

class OfficeProcess;

// Loads the presentation at `path`, read-only and shown; a show file (".pps", ".ppsx") with
// the filter of its editable kind, whose show paints. Throws EAutomationError saying why the
// office could not load it.
com::sun::star::uno::Reference<com::sun::star::lang::XComponent> loadDeck(OfficeProcess& office,
                                                                          const std::string& path);

// Closes a loaded deck, whatever the office's state: for a job that failed before its show.
void closeDeck(OfficeProcess& office,
               const com::sun::star::uno::Reference<com::sun::star::lang::XComponent>& document);

}  // namespace vistrello::impress
