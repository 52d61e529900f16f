#include "ExportJob.h"

#include <memory>

#include "DeckFile.h"
#include "NamingRule.h"
#include "PictureFolder.h"
#include "PowerPointDriver.h"
#include "ShowWalk.h"
#include "SlideCapture.h"

namespace vistrello {

namespace {

// Before the window hides: a name that is no regular, readable file would fail later, and a
// FIFO would block its reader for good.
void requirePresentationFile(const std::string& path) {
    if (const auto problem = checkDeckFile(path))
        throw Exception("Cannot open " + path + ": " + problem->reason(), FailureKind::DeckMissing,
                        problem->reason());
}

std::string pictureFailureMessage(const PictureFailures& failures, int total) {
    const std::string counts = std::to_string(failures.count) + " of " + std::to_string(total);
    return counts + " pictures could not be written. The first: " + failures.firstFile + "\n" +
           failures.firstReason + "\n" + std::to_string(failures.count) + " des " +
           std::to_string(total) + " images n'ont pas pu être écrites";
}

// Whatever ends the job, the window comes back.
class JobCleanup {
public:
    explicit JobCleanup(JobWindow& window) : window_(window) {}
    ~JobCleanup() { window_.showWindow(); }

private:
    JobWindow& window_;
};

// The presentation program gets ready while the user chooses; a job that did not take it
// lets it go.
class ProgramStartedAhead {
public:
    explicit ProgramStartedAhead(StartAhead& program) : program_(program) { program_.startAhead(); }
    ~ProgramStartedAhead() { program_.notNeeded(); }

private:
    StartAhead& program_;
};

// A show left on the screen by a failed job no longer covers it, so that the error box is
// seen; asked while the show's objects are still held.
class ScreenRelease {
public:
    explicit ScreenRelease(ShowSync& show) : show_(show) {}
    ~ScreenRelease() {
        // An office that fails here too has said so already: the job's own error is shown.
        try {
            show_.releaseScreen();
        } catch (...) {
        }
    }

private:
    ShowSync& show_;
};

// Keys and clicks reach nobody from the show's start to its close, whose Enter key must
// reach the office; the Escape key stops the job, also while the program is busy.
class HeldInput {
public:
    HeldInput(InputGrab& input, ShowSync& show) : input_(input), show_(show) {
        input_.grab();
        show_.giveUpWhen([&input] { return input.stopAsked(); });
    }
    ~HeldInput() { release(); }
    bool stopAsked() { return input_.stopAsked(); }
    void release() {
        show_.giveUpWhen({});
        input_.release();
    }

private:
    InputGrab& input_;
    ShowSync& show_;
};

constexpr const char* kEscaped = "The Escape key stopped the job";

// The job's waits end it when the user asks: some wait long for another job.
Wait stoppable(Wait wait, HeldInput& input) {
    return [wait = std::move(wait), &input](std::chrono::milliseconds time) {
        wait(time);
        if (input.stopAsked()) throw Exception(kEscaped, FailureKind::Stopped);
    };
}

// Each slide's picture through the window's capture: its waits, the clipboard passage, and
// the prefix as the box holds it at that slide. The Escape key ends the walk before a slide.
class WindowPictures : public ShowWalkSink {
public:
    WindowPictures(SlideCapture& capture, QImage& captureBitmap, JobWindow& window,
                   const std::string& outputFolder, const PictureFolder& folder, HeldInput& input)
        : capture_(capture),
          captureBitmap_(captureBitmap),
          window_(window),
          outputFolder_(outputFolder),
          folder_(folder),
          input_(input) {}

    void counted(int) override { capture_.begin(); }
    PictureFile fileFor(int slide, int) override {
        const std::string prefix = window_.prefix();
        return {folder_.fd(), pictureName(prefix, slide),
                imageFileName(outputFolder_, prefix, slide)};
    }
    void takePicture(const PictureFile& file) override {
        if (input_.stopAsked()) throw Exception(kEscaped, FailureKind::Stopped);
        capture_.capture(file, captureBitmap_);
    }

private:
    SlideCapture& capture_;
    QImage& captureBitmap_;
    JobWindow& window_;
    const std::string& outputFolder_;
    const PictureFolder& folder_;
    HeldInput& input_;
};

}  // namespace

std::string overwriteQuestion(const std::string& firstImageName) {
    return "Le fichier \n" + firstImageName +
           "\nexiste déja.\n\nVoulez vous écraser les fichiers utilisant déja ce préfixe?";
}

ExportJob::ExportJob(JobDialogs& dialogs, JobWindow& window, ProgramState& state,
                     ExportServices services)
    : dialogs_(dialogs), window_(window), state_(state), services_(std::move(services)) {}

void ExportJob::run() {
    QImage CaptureBitmap;
    const JobCleanup cleanup(window_);

    const ProgramStartedAhead startedAhead(services_.startAhead);
    const auto chosenPath = dialogs_.choosePresentation();
    if (!chosenPath) return;

    const std::string OutputFolder = outputFolderFor(*chosenPath);
    PictureFolder folder(OutputFolder);
    // A folder made for a job that gave no picture goes again; one that was there stays.
    folder.takeForThisRun();
    const struct FolderKept {
        PictureFolder& folder;
        const std::string& path;
        ~FolderKept() { folder.removeIfMadeAndEmpty(path); }
    } folderKept{folder, OutputFolder};
    requirePresentationFile(*chosenPath);

    const std::string FirstImageName = firstImageName(OutputFolder, window_.prefix());
    if (folder.holdsFile(pictureName(window_.prefix(), 1)) &&
        !dialogs_.confirmOverwrite(overwriteQuestion(FirstImageName)))
        throw EAbort();

    services_.displayLock.lock();
    struct Unlock {
        DisplayLock& lock;
        ~Unlock() { lock.unlock(); }
    } unlock{services_.displayLock};

    window_.hideWindow();
    window_.processMessages();
    window_.showPresentationPath(*chosenPath);
    state_.ShowFileName = *chosenPath;

    HeldInput input(services_.input, services_.show);
    PowerPointDriver driver(services_.registry, state_, services_.keyboard,
                            stoppable(services_.wait, input));
    const ScreenRelease screenRelease(services_.show);
    SlideCapture capture(services_.screen, services_.show, services_.clipboard,
                         services_.captureSurface, services_.wait,
                         [this] { window_.processMessages(); });
    WindowPictures pictures(capture, CaptureBitmap, window_, OutputFolder, folder, input);
    WalkOutcome outcome;
    try {
        outcome = walkShow(driver, *chosenPath, window_, {}, pictures);
    } catch (const EShowStopped& stopped) {
        // The user asked for the end: the show and the program end as after the last slide.
        // A program that gave up mid-call was ended already.
        const bool escaped = input.stopAsked();
        if (escaped) {
            capture.end();
            input.release();
            try {
                driver.close();
            } catch (const std::exception&) {
            }
        }
        throw EJobStopped("Stopped at slide " + std::to_string(stopped.slide()) + " of " +
                              std::to_string(stopped.slides()) + ": " +
                              (escaped ? kEscaped : stopped.what()),
                          escaped ? FailureKind::Stopped : stopped.kind());
    } catch (const std::exception&) {
        // The program gave up as the user asked, and was ended.
        if (input.stopAsked())
            throw EJobStopped(std::string("Stopped before the first slide: ") + kEscaped,
                              FailureKind::Stopped);
        throw;
    }
    capture.end();
    const int SlideCount = outcome.slides;

    input.release();
    // The pictures are there: a user told only that the office failed would think not.
    try {
        driver.close();
    } catch (const std::exception& error) {
        const int written = SlideCount - outcome.failures.count;
        throw EJobStopped("Closing the show failed after " +
                              (written == SlideCount ? "all " + std::to_string(SlideCount)
                                                     : std::to_string(written) + " of " +
                                                           std::to_string(SlideCount)) +
                              " pictures were written: " + error.what(),
                          kindOf(error));
    }

    if (outcome.failures.count > 0)
        throw EPictureError(pictureFailureMessage(outcome.failures, SlideCount));
}

}  // namespace vistrello
