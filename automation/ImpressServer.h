#pragma once

#include <filesystem>

#include "ClassRegistry.h"

namespace vistrello {

// The server behind "PowerPoint.Application" lives in a module of its own, loaded on
// first use like an in-process server, so the program runs where LibreOffice is missing.
std::filesystem::path defaultImpressModulePath();
void registerImpressServer(ClassRegistry& registry, const std::filesystem::path& modulePath);

// The entry point the module exports.
using CreateImpressFactory = ClassFactory* (*)();
inline constexpr const char* kCreateImpressFactorySymbol = "vistrelloCreateImpressFactory";

}  // namespace vistrello
