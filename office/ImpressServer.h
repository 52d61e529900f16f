#pragma once

// The program's side of the office module: it loads the module on first use and registers
// the class behind "PowerPoint.Application".

#include <filesystem>

#include <memory>

#include "ImpressModule.h"

namespace vistrello {

// The server behind "PowerPoint.Application" lives in a module of its own, loaded on
// first use like an in-process server, so the program runs where LibreOffice is missing.
// The returned object, with the module's interface, stands in for it until it is loaded.
std::filesystem::path defaultImpressModulePath();
std::shared_ptr<ImpressModule> registerImpressServer(ClassRegistry& registry,
                                                     const std::filesystem::path& modulePath);

}  // namespace vistrello
