#pragma once

// What the office module provides, and the entry point it exports.

#include "ClassRegistry.h"
#include "ShowSync.h"
#include "StartAhead.h"

namespace vistrello {

// The class behind "PowerPoint.Application", the word of the show it runs, and its office
// started ahead of a job.
class ImpressModule : public ClassFactory, public ShowSync, public StartAhead {};

using CreateImpressModule = ImpressModule* (*)();
inline constexpr const char* kCreateImpressModuleSymbol = "vistrelloCreateImpressModule";

}  // namespace vistrello
