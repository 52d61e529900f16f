#pragma once

// The automation objects that answer as "PowerPoint.Application", over our office.

#include <memory>

#include "Dispatch.h"
#include "ShowLayout.h"
#include "StepRule.h"

namespace vistrello::impress {

class OfficeProcess;
class SlideShow;

// What the module's objects share: the office, the show that runs in it, and how the next
// deck opened is to be shown.
struct ImpressSession {
    std::shared_ptr<OfficeProcess> office;
    std::weak_ptr<SlideShow> show;
    ShowMode mode = ShowMode::BuiltSlides;
    ShowLayout* layout = nullptr;  // lays out the screen for each show, when there is one
};

// The "PowerPoint.Application" object over a running office. Each job gets one of its own,
// and with it built slides until it asks for every step.
DispatchPtr makeApplication(std::shared_ptr<ImpressSession> session);

}  // namespace vistrello::impress
