#pragma once

// The program's side of the office module: it loads the module on first use and registers
// the class behind "PowerPoint.Application".

#include <filesystem>

#include <memory>

#include "ClassRegistry.h"
#include "ShowSync.h"
#include "StartAhead.h"

namespace vistrello {

// What the module provides: the class, the word of the show it runs, and its office started
// ahead of a job.
class ImpressModule : public ClassFactory, public ShowSync, public StartAhead {};

// The server behind "PowerPoint.Application" lives in a module of its own, loaded on
// first use like an in-process server, so the program runs where LibreOffice is missing.
// The returned object, with the module's interface, stands in for it until it is loaded.
std::filesystem::path defaultImpressModulePath();
std::shared_ptr<ImpressModule> registerImpressServer(ClassRegistry& registry,
                                                     const std::filesystem::path& modulePath);

// The entry point the module exports.
using CreateImpressModule = ImpressModule* (*)();
inline constexpr const char* kCreateImpressModuleSymbol = "vistrelloCreateImpressModule";

}  // namespace vistrello
