#pragma once

#include <QImage>

#include "ClassRegistry.h"
#include "Clipboard.h"
#include "DisplayLock.h"
#include "InputGrab.h"
#include "JobDialogs.h"
#include "JobWindow.h"
#include "KeyboardInput.h"
#include "PictureFolder.h"
#include "ProgramState.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "StartAhead.h"
#include "Wait.h"

namespace vistrello {

// What a job works with beyond the window and its dialogs.
struct ExportServices {
    const ClassRegistry& registry;
    KeyboardInput& keyboard;
    ScreenSource& screen;
    ShowSync& show;  // when the presentation program's slide is painted
    TClipboard& clipboard;
    QImage& captureSurface;  // outlives the job, as the hidden image's picture
    Wait wait;
    DisplayLock& displayLock;  // one job per display
    InputGrab& input;          // the user's keys and clicks, kept from the show
    StartAhead& startAhead;    // the presentation program, started while the user chooses
};

// Some pictures could not be written; the others were.
class EPictureError : public Exception {
public:
    explicit EPictureError(const std::string& message)
        : Exception(message, FailureKind::PictureUnwritable) {}
};

// The show failed part-way; the message says at which slide.
class EJobStopped : public Exception {
public:
    using Exception::Exception;
};

std::string overwriteQuestion(const std::string& firstImageName);

// Everything from the click on "Open presentation" to the window's return.
class ExportJob {
public:
    ExportJob(JobDialogs& dialogs, JobWindow& window, ProgramState& state, ExportServices services);
    void run();

private:
    JobDialogs& dialogs_;
    JobWindow& window_;
    ProgramState& state_;
    ExportServices services_;
};

}  // namespace vistrello
