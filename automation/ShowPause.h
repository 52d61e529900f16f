#pragma once

namespace vistrello {

// As a show plays for an audience, why a wait on it returned: it still plays, it waits for a
// click, it moved on to another slide by itself, or its last slide is over. The values travel
// as integers.
enum class ShowPause { Playing = 0, WaitsForClick = 1, MovedOn = 2, Ended = 3 };

}  // namespace vistrello
