#pragma once

// What the office module provides, and the entry point it exports.

#include <optional>
#include <string>

#include "ClassRegistry.h"
#include "OfficeSandbox.h"
#include "ShowLayout.h"
#include "ShowSync.h"
#include "StartAhead.h"

namespace vistrello {

// The class behind "PowerPoint.Application", the word of the show it runs, and its office
// started ahead of a job.
class ImpressModule : public ClassFactory, public ShowSync, public StartAhead {
public:
    // The office's profile is this folder, not a slot of the user's: said before the office is
    // first used.
    virtual void useProfileFolder(const std::string& folder) = 0;
    // The office runs in `sandbox`: said, like the profile, before it is first used.
    virtual void confineOffice(const impress::OfficeSandbox& sandbox) = 0;
    // Each show from now on is first laid out by `layout` (which outlives the module), on a
    // screen of the caller's alone; nullptr for none.
    virtual void layOutEachShow(ShowLayout* layout) = 0;
    // Why the last deck failed, when its office came near the memory its sandbox gives it.
    virtual std::optional<std::string> dataLimitReached() = 0;
};

using CreateImpressModule = ImpressModule* (*)();
inline constexpr const char* kCreateImpressModuleSymbol = "vistrelloCreateImpressModule";

}  // namespace vistrello
