#pragma once

#include <memory>

#include "Dispatch.h"

namespace vistrello::impress {

class ImpressOffice;

// The "PowerPoint.Application" object over a running office.
DispatchPtr makeApplication(std::shared_ptr<ImpressOffice> office);

}  // namespace vistrello::impress
