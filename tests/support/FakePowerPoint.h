#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "Exceptions.h"
#include "KeyboardInput.h"

namespace vistrello::testing {

// How the fake presentation program behaves.
struct FakePowerPointSetup {
    int slideCount = 3;
    std::string version = "16.0";
    bool running = false;                           // an instance to attach to
    bool createFails = false;                       // starting a new one fails
    std::string failingCall;                        // "Object.Member" that answers DISP_E_EXCEPTION
    FailureKind failingKind = FailureKind::Failed;  // and the failure it reports
    std::string failingReason;                      // its reason, if not its text
    std::function<void()> whileOpening;             // runs inside "Open", as the office loads
    std::vector<int> clicks;                        // each slide's, shown with every step; none: 0
    std::vector<bool> hidden;  // each slide's, hidden from the show; none: false
};

// Records every late-bound call as "Object.Member kind(args)", and the Enter key, in
// the order they happen.
struct CallLog {
    std::vector<std::string> calls;
};

// Registers a recording "PowerPoint.Application" in the registry.
void registerFakePowerPoint(ClassRegistry& registry, const FakePowerPointSetup& setup,
                            std::shared_ptr<CallLog> log);

class RecordingKeyboard : public KeyboardInput {
public:
    explicit RecordingKeyboard(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void pressEnter() override { log_->calls.push_back("Enter"); }

private:
    std::shared_ptr<CallLog> log_;
};

}  // namespace vistrello::testing
