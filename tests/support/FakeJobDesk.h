#pragma once

// Everything a window's job works with beside the presentation program, as fakes, in a
// folder of its own; and the job run over them.

#include <QImage>

#include "DisplayLock.h"
#include "ExportJob.h"
#include "FakeDesktop.h"

namespace vistrello::testing {

struct FakeJobDesk {
    // The job on the presentation program `registry` holds.
    void runJobWith(const ClassRegistry& registry) {
        ExportJob job(dialogs, window, state,
                      ExportServices{registry, keyboard, screen, show, clipboard, surface,
                                     recordingWait(log), displayLock, input, startAhead});
        job.run();
    }

    TemporaryFolder folder;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    RecordingKeyboard keyboard{log};
    FakeScreen screen{log, QSize(64, 36), {Qt::red, Qt::green, Qt::blue}};
    FakeShowSync show;
    FakeInputGrab input{log};
    DisplayLock displayLock{folder.file("display.lock")};
    FakeClipboard systemClipboard;
    TClipboard clipboard{systemClipboard};
    QImage surface;
    FakeDialogs dialogs;
    FakeStartAhead startAhead{dialogs.shown};
    FakeWindow window{log};
    ProgramState state;
};

}  // namespace vistrello::testing
