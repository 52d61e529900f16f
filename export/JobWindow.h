#pragma once

#include <string>

#include "PowerPointDriver.h"

namespace vistrello {

// The main window as the job sees it.
class JobWindow : public ShowLabels {
public:
    virtual std::string prefix() const = 0;
    virtual void hideWindow() = 0;
    virtual void showWindow() = 0;
    virtual void processMessages() = 0;
    virtual void showPresentationPath(const std::string& path) = 0;
};

}  // namespace vistrello
