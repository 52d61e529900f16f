#pragma once

// The program's side: the decks handed out to converters, one per job, each on a private
// screen of its own; what they report, shown and summed up; everything ended with it.

#include <string>

#include "BatchOptions.h"

namespace vistrello::batch {

// The exit status: 0 when every deck gave all its pictures, 1 when any failed, 130 when
// interrupted. `self` is this program's executable, started again as each converter.
int runBatch(const BatchOptions& options, const std::string& self);

}  // namespace vistrello::batch
