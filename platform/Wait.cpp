/*
 * Supplies the wait that really puts the calling thread to sleep.
 */
#include "Wait.h"

#include <thread>

namespace vistrello {

Wait realWait() {
    return [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); };
}

}  // namespace vistrello
