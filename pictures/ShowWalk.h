#pragma once

// One deck's show turned into pictures, for every program: opened, counted, and for each
// slide (or each of its steps) the caller's picture taken, then on to the next.

#include <string>
#include <vector>

#include "Exceptions.h"
#include "JpegWriter.h"
#include "PowerPointDriver.h"

namespace vistrello {

// The walk stopped at a picture: which one (slide from 1, step from 0, of how many slides),
// and why, with the cause's kind and texts.
class EShowStopped : public Exception {
public:
    EShowStopped(const Exception& cause, int slide, int step, int slides)
        : Exception(cause.what(), cause.kind(), cause.reason()),
          slide_(slide),
          step_(step),
          slides_(slides) {}
    int slide() const { return slide_; }
    int step() const { return step_; }
    int slides() const { return slides_; }

private:
    int slide_, step_, slides_;
};

// Pictures that could not be written during one walk; the first one's name and reason.
struct PictureFailures {
    int count = 0;
    std::string firstFile;
    std::string firstReason;
};

struct WalkedPicture {
    int slide = 0;  // from 1
    int step = -1;  // from 0; -1 for a slide built
    std::string path;
};

// What the caller does at each picture: its own waits, clipboard and labels.
class ShowWalkSink {
public:
    virtual ~ShowWalkSink() = default;
    virtual void counted(int slides) = 0;
    // Where the picture of `slide` (step -1 for a slide built) goes.
    virtual PictureFile fileFor(int slide, int step) = 0;
    // Copies what the show shows once it is shown, and writes it to `file`. A failure of kind
    // PictureUnwritable is one of writing alone; any other stops the walk.
    virtual void takePicture(const PictureFile& file) = 0;
    virtual void written(const WalkedPicture&) {}
    // Where the rules choose, once counted: told which slides the deck hides (slide n at
    // n - 1), returns the last slide to go to (the show ends after it).
    virtual int choose(const std::vector<bool>& hidden) { return static_cast<int>(hidden.size()); }
    // Whether `slide` gets its pictures.
    virtual bool takes(int /*slide*/) { return true; }
    // A step of a slide without pictures: returns once it is shown, before the show goes on.
    virtual void passOver() {}
};

struct WalkRules {
    bool everyStep = false;          // a picture per step of each slide, not one per slide built
    bool stopAtFailedWrite = false;  // or count it and go on
    bool chosen = false;             // the sink chooses the slides
};

struct WalkOutcome {
    int slides = 0;
    PictureFailures failures;
};

// Opens `deck` as its show and takes every picture of it. A failure before the first slide is
// thrown as it came; one after it as EShowStopped. The show stays open: closing it, and the
// office, is the caller's.
WalkOutcome walkShow(PowerPointDriver& driver, const std::string& deck, ShowLabels& labels,
                     const WalkRules& rules, ShowWalkSink& sink);

}  // namespace vistrello
