#pragma once

// One deck's show turned into pictures on the private screen this process runs on: each
// picture as soon as the show says its slide is painted, checked like the window's.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ClassRegistry.h"
#include "KeyboardInput.h"
#include "ProgramState.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "WrittenPicture.h"

namespace vistrello::batch {

struct DeckOutcome {
    int slides = 0;
    std::vector<std::string> pictures;  // the files written, in order
    std::string error;                  // empty when every picture was written
};

// What the converter works with, for all its decks: one office, one screen.
struct ConverterServices {
    ClassRegistry registry;
    std::shared_ptr<ShowSync> show;
    std::unique_ptr<KeyboardInput> keyboard;
    std::unique_ptr<ScreenSource> screen;
};

// The real services on the display the environment names.
std::unique_ptr<ConverterServices> makeConverterServices();

struct DeckJob {
    std::string deck;
    std::string folder;
    std::string prefix;
    bool overwrite = false;
    bool everyStep = false;  // a picture per step of each slide, not one per slide built
};

// Told the slide count once it is known, then each picture as it is written.
struct DeckProgress {
    std::function<void(int slides)> counted;
    std::function<void(const WrittenPicture&)> written;
};

// Never throws: what went wrong is the outcome's error. A folder made for a deck that gave
// no picture is removed again.
DeckOutcome convertDeck(ConverterServices& services, const DeckJob& job,
                        const DeckProgress& progress);

}  // namespace vistrello::batch
