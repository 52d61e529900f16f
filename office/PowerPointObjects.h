#pragma once

// The automation objects that answer as "PowerPoint.Application", over our office.

#include <memory>

#include "Dispatch.h"

namespace vistrello::impress {

class OfficeProcess;
class SlideShow;

// What the module's objects share: the office, and the show that runs in it.
struct ImpressSession {
    std::shared_ptr<OfficeProcess> office;
    std::weak_ptr<SlideShow> show;
};

// The "PowerPoint.Application" object over a running office.
DispatchPtr makeApplication(std::shared_ptr<ImpressSession> session);

}  // namespace vistrello::impress
