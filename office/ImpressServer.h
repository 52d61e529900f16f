#pragma once

// The program's side of the office module: it loads the module on first use and registers
// the class behind "PowerPoint.Application".

#include <filesystem>

#include <memory>

#include "ClassRegistry.h"
#include "ShowSync.h"

namespace vistrello {

// The server behind "PowerPoint.Application" lives in a module of its own, loaded on
// first use like an in-process server, so the program runs where LibreOffice is missing.
// The returned object tells the screen copy when the module's show has painted its slide.
std::filesystem::path defaultImpressModulePath();
std::shared_ptr<ShowSync> registerImpressServer(ClassRegistry& registry,
                                                const std::filesystem::path& modulePath);

// What the module provides: the class, and the word of the show it runs.
class ImpressModule : public ClassFactory, public ShowSync {};

// The entry point the module exports.
using CreateImpressModule = ImpressModule* (*)();
inline constexpr const char* kCreateImpressModuleSymbol = "vistrelloCreateImpressModule";

}  // namespace vistrello
