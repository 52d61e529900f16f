#pragma once

#include <optional>
#include <string>

namespace vistrello {

// The questions the job asks the user.
class JobDialogs {
public:
    virtual ~JobDialogs() = default;
    // The chosen presentation's full path, or nothing when the user cancels.
    virtual std::optional<std::string> choosePresentation() = 0;
    // False when the user chooses to abandon.
    virtual bool confirmOverwrite(const std::string& message) = 0;
};

}  // namespace vistrello
