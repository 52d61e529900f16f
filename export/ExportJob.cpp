#include "ExportJob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "NamingRule.h"
#include "PictureFolder.h"
#include "PowerPointDriver.h"
#include "SlideCapture.h"

namespace vistrello {

namespace {

// Before the window hides: a name that is no regular, readable file would fail later, and a
// FIFO would block its reader for good.
void requirePresentationFile(const std::string& path) {
    const auto fail = [&path](const std::string& reason) {
        throw Exception("Cannot open " + path + ": " + reason);
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        fail(errno == ENOENT ? "the file does not exist" : std::strerror(errno));
    if (!S_ISREG(info.st_mode)) fail("it is not a regular file");
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) fail(std::strerror(errno));
    ::close(fd);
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
        if (input.stopAsked()) throw Exception(kEscaped);
    };
}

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
    const PictureFolder folder(OutputFolder);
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
    // The program gave up as the user asked, and was ended.
    try {
        driver.openShow(*chosenPath, window_);
    } catch (const std::exception&) {
        if (input.stopAsked())
            throw EJobStopped(std::string("Stopped before the first slide: ") + kEscaped);
        throw;
    }

    SlideCapture capture(
        services_.screen, services_.show, services_.clipboard, services_.captureSurface,
        services_.wait, [this] { window_.processMessages(); },
        [this, &OutputFolder, &folder](int slide) {
            const std::string prefix = window_.prefix();
            return PictureFile{folder.fd(), pictureName(prefix, slide),
                               imageFileName(OutputFolder, prefix, slide)};
        });
    capture.begin();
    const int SlideCount = driver.slideCount();
    int current = 1;  // the slide being brought up or copied
    try {
        for (int n = 1; n <= SlideCount; ++n) {
            current = n;
            if (input.stopAsked()) throw Exception(kEscaped);
            capture.capture(n, CaptureBitmap);
            if (n < SlideCount) {
                current = n + 1;
                driver.advance();
            }
        }
    } catch (const std::exception& error) {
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
        throw EJobStopped("Stopped at slide " + std::to_string(current) + " of " +
                          std::to_string(SlideCount) + ": " + (escaped ? kEscaped : error.what()));
    }
    capture.end();

    input.release();
    // The pictures are there: a user told only that the office failed would think not.
    try {
        driver.close();
    } catch (const std::exception& error) {
        const int written = SlideCount - capture.failures().count;
        throw EJobStopped("Closing the show failed after " +
                          (written == SlideCount
                               ? "all " + std::to_string(SlideCount)
                               : std::to_string(written) + " of " + std::to_string(SlideCount)) +
                          " pictures were written: " + error.what());
    }

    if (capture.failures().count > 0)
        throw EPictureError(pictureFailureMessage(capture.failures(), SlideCount));
}

}  // namespace vistrello
