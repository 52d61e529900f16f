#pragma once

#include <string>

#include "ClassRegistry.h"
#include "KeyboardInput.h"
#include "ProgramState.h"
#include "Variant.h"
#include "Wait.h"

namespace vistrello {

// Where the driver shows what it read from the presentation program.
class ShowLabels {
public:
    virtual ~ShowLabels() = default;
    virtual void showVersion(const std::string& version) = 0;
    virtual void showSlideCount(const std::string& count) = 0;
};

// The temporary show copy could not be written.
class EShowCopyError : public Exception {
public:
    using Exception::Exception;
};

// Runs the chosen presentation as a full-screen slide show in "PowerPoint.Application",
// one late-bound call after the other. Handles still held when the driver is destroyed
// are released without closing anything, so a failed job leaves the show as it was.
class PowerPointDriver {
public:
    PowerPointDriver(const ClassRegistry& registry, ProgramState& state, KeyboardInput& keyboard,
                     Wait wait);

    void openShow(const std::string& chosenPath, ShowLabels& labels);
    int slideCount() const;
    void advance();
    void close();

private:
    void makeShowCopy(const std::string& chosenPath);
    void attachOrStart();

    const ClassRegistry& registry_;
    ProgramState& state_;
    KeyboardInput& keyboard_;
    Wait wait_;

    Variant PowerPointApp_;
    Variant presentations_;
    Variant presentation_;
    Variant slides_;
    Variant count_;
    Variant showWindow_;
    Variant ShowView_;
};

// A presentation with the extension ".PPT" in any letter case is shown through a copy
// named "QEL_PPT.pps" beside it.
bool needsShowCopy(const std::string& chosenPath);
// Copies without ever writing through a link, fifo or device that has the copy's name.
void writeShowCopy(const std::string& from, const std::string& to);
std::string showCopyFileNameFor(const std::string& chosenPath);

}  // namespace vistrello
