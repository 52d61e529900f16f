#pragma once

#include <chrono>
#include <functional>

namespace vistrello {

// The fixed waits of the job go through this so tests need not sleep.
using Wait = std::function<void(std::chrono::milliseconds)>;

Wait realWait();

}  // namespace vistrello
