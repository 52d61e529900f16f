#pragma once

// The fonts a loaded deck shows its slides' text in, as the office has them.

#include <com/sun/star/lang/XComponent.hpp>
#include <string>
#include <vector>

#include "FontMatch.h"

namespace vistrello::impress {

class OfficeProcess;

// Each text portion's western font, and its Asian or complex one where it holds such script,
// in the order met; slides only (not their notes, nor masters' prompts). Bounded.
std::vector<AskedFont> fontsShown(
    OfficeProcess& office,
    const com::sun::star::uno::Reference<com::sun::star::lang::XComponent>& document);

}  // namespace vistrello::impress
