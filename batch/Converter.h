#pragma once

// The converter: a process of the program's own that runs on a private screen of its own,
// with an office of its own, and converts the decks the program hands it one by one.
//
// What it reads, a line each: DECK <tab> FOLDER. What it writes, a line each:
//   ready | fatal <tab> REASON          once, when its screen is up or could not be
//   count <tab> N                       a deck's slide count
//   picture <tab> SLIDE <tab> STEP <tab> PATH
//                                       each picture, once it is written whole; STEP is -1
//                                       for a slide built
//   end <tab> ERROR                     the deck is done; ERROR is empty on success

#include "BatchOptions.h"

namespace vistrello::batch {

int runConverter(const BatchOptions& options);

}  // namespace vistrello::batch
