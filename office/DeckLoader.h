#pragma once

// Loading a deck into the office: never a dialog, never a macro, and nothing a failed job
// left open stays beside it.

#include <com/sun/star/lang/XComponent.hpp>
#include <string>
#include <vector>

namespace vistrello::impress {

class OfficeProcess;

struct LoadedDeck {
    com::sun::star::uno::Reference<com::sun::star::lang::XComponent> document;
    std::vector<std::string> warnings;  // what the office warned of, and went on
};

// Loads the presentation at `path`, read-only and shown, with the import filter of the kind
// its content is (a show file with its editable kind's, whose show paints). The office's
// warnings are approved as its own export approves them. Throws EAutomationError saying why
// the office could not load it.
LoadedDeck loadDeck(OfficeProcess& office, const std::string& path);

// Closes a loaded deck, whatever the office's state: for a job that failed before its show.
void closeDeck(OfficeProcess& office,
               const com::sun::star::uno::Reference<com::sun::star::lang::XComponent>& document);

}  // namespace vistrello::impress
