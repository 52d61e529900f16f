#include "DeckJob.h"

#include <QImage>
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include "DeckKind.h"
#include "DeckLinks.h"
#include "DeckRequest.h"
#include "DeckVideo.h"
#include "NamingRule.h"
#include "PictureEncoding.h"
#include "PictureFolder.h"
#include "PowerPointDriver.h"
#include "ShowCopy.h"
#include "ShowWalk.h"
#include "SlideCapture.h"
#include "SlideList.h"
#include "Wait.h"

namespace vistrello::convert {

namespace {

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::string hiddenList(const std::vector<bool>& hidden) {
    std::string list;
    for (std::size_t slide = 1; slide <= hidden.size(); ++slide)
        if (hidden[slide - 1]) list += (list.empty() ? "" : ",") + std::to_string(slide);
    return list;
}

// Each picture as soon as the show says it is shown: none of the window's waits, no
// clipboard.
class ConverterPictures : public ShowWalkSink {
public:
    ConverterPictures(ConverterServices& services, const ConvertDeck& job,
                      const PictureFolder& folder, const DeckProgress& progress,
                      DeckOutcome& outcome)
        : services_(services),
          job_(job),
          folder_(folder),
          progress_(progress),
          outcome_(outcome),
          choice_(job.options.slides),
          encoding_{pictureFormatNamed(job.options.format), job.options.quality} {}

    void counted(int slides) override {
        outcome_.slides = slides;
        if (loadWarnings)
            for (auto& warning : loadWarnings()) outcome_.warnings.push_back(std::move(warning));
        shownAt = waitFrom_ = Clock::now();
    }
    int choose(const std::vector<bool>& hidden) override {
        hidden_ = hidden;
        if (const std::string past = choice_.pastTheEnd(outcome_.slides); !past.empty())
            outcome_.warnings.push_back(past);
        progress_.counted(outcome_, hiddenList(hidden));
        const int last = choice_.lastOf(outcome_.slides);
        int chosen = 0;
        for (int slide = 1; slide <= last; ++slide) chosen += takes(slide);
        // Each slide gives one picture at least: a deck of too many is known at once.
        if (job_.options.maxPictures > 0 && chosen > job_.options.maxPictures) tooMany();
        return last;
    }
    bool takes(int slide) override {
        const bool hidden = static_cast<std::size_t>(slide) <= hidden_.size() && hidden_[slide - 1];
        return choice_.has(slide) && !(hidden && job_.options.skipHidden);
    }
    void passOver() override { services_.show->waitUntilSlidePainted(); }
    // What is written is told: a picture still being written when the deck ends is waited for.
    ~ConverterPictures() {
        try {
            settle();
        } catch (const std::exception&) {
        }
    }

    PictureFile fileFor(int slide, int step) override {
        next_ = {slide, step, {}};
        const std::string name = nameOf(slide, step);
        return {folder_.fd(), name,
                job_.folderShown.empty() ? name : job_.folderShown + "/" + name};
    }
    // The copy is taken now; its framing, encoding and writing go on beside the show, which
    // moves on to the next slide meanwhile. The one before is done and told first: its copy
    // may be the screen's own memory, which the next copy fills.
    void takePicture(const PictureFile& file) override {
        if (job_.options.maxPictures > 0 && taken_ >= job_.options.maxPictures) tooMany();
        // The show's word that the slide is painted is the wait; the copy then goes at once.
        services_.show->waitUntilSlidePainted();
        settle();
        const auto begun = Clock::now();
        outcome_.times.wait += secondsBetween(waitFrom_, begun);
        copyShownSlide(*services_.screen, *services_.show, surface_);
        outcome_.times.grab += secondsBetween(begun, Clock::now());
        ++taken_;
        writing_.emplace(
            next_, std::async(std::launch::async, [this, picture = next_,
                                                   shot = std::exchange(surface_, QImage()), file] {
                const auto [size, seconds] = write(shot, file);
                // Told as soon as it is whole: a stop may come before the next copy.
                const std::string path = job_.folder + "/" + nameOf(picture.slide, picture.step);
                outcome_.pictures.push_back(path);
                progress_.written({picture.slide, picture.step, path, 0, size.width, size.height});
                return seconds;
            }));
        waitFrom_ = Clock::now();
    }
    void written(const WalkedPicture&) override {}  // told by its writing, once it is whole

    // Waits for the picture being written; one that could not be written stops the deck at
    // that picture.
    void settle() {
        if (!writing_) return;
        auto [picture, done] = std::move(*writing_);
        writing_.reset();
        try {
            outcome_.times.encode += done.get();
        } catch (const Exception& error) {
            throw EShowStopped(error, picture.slide, std::max(picture.step, 0), outcome_.slides);
        }
    }

    std::string nameOf(int slide, int step) const {
        const char* extension = extensionOf(encoding_.format);
        return step < 0 ? pictureName(job_.options.prefix, slide, extension)
                        : pictureName(job_.options.prefix, slide, step, extension);
    }

    Clock::time_point shownAt;  // once the show was up with its first slide
    std::function<std::vector<std::string>()> loadWarnings;  // the office's, once it is up

private:
    // The picture of `shot` in `file`: its size, and the seconds it took.
    std::pair<PixelSize, double> write(const QImage& shot, const PictureFile& file) const {
        const auto begun = Clock::now();
        if (!services_.layout) {
            savePicture(shot, file, encoding_);
            return {{shot.width(), shot.height()}, secondsBetween(begun, Clock::now())};
        }
        const QImage picture = services_.layout->pictureOf(shot);
        savePicture(picture, file, encoding_);
        return {{picture.width(), picture.height()}, secondsBetween(begun, Clock::now())};
    }

    [[noreturn]] void tooMany() const {
        throw Exception("it gives more than the " + std::to_string(job_.options.maxPictures) +
                            " pictures a deck may give",
                        FailureKind::TooManyPictures);
    }

    ConverterServices& services_;
    const ConvertDeck& job_;
    const PictureFolder& folder_;
    const DeckProgress& progress_;
    DeckOutcome& outcome_;
    const SlideChoice choice_;
    const Encoding encoding_;
    std::vector<bool> hidden_;
    QImage surface_;
    Clock::time_point waitFrom_;  // the show moves on from here
    int taken_ = 0;               // pictures copied
    WalkedPicture next_;          // the picture the next copy is of
    // The picture being written, and the seconds it took once it is told. Meanwhile only its
    // thread touches the pictures' list and tells the program.
    std::optional<std::pair<WalkedPicture, std::future<double>>> writing_;
};

// The failure on one line, after the deck's name: where the show stopped, and why.
Failure failureOf(const Exception& error, bool everyStep) {
    const auto* stopped = dynamic_cast<const EShowStopped*>(&error);
    // A slide asked past the deck's end is the request's fault, not a place in its show.
    if (!stopped || error.kind() == FailureKind::Usage) return {error.kind(), error.reason()};
    return {error.kind(), "at slide " + std::to_string(stopped->slide()) + " of " +
                              std::to_string(stopped->slides()) +
                              (everyStep ? ", step " + std::to_string(stopped->step()) : "") +
                              ": " + error.reason()};
}

}  // namespace

DeckOutcome convertDeck(ConverterServices& services, const ConvertDeck& job,
                        const DeckProgress& progress, const ConverterFolder& own) {
    DeckOutcome outcome;
    std::optional<PictureFolder> folder;
    std::string copy;
    const auto begun = Clock::now();
    try {
        const bool asVideo = !job.options.video.empty();
        const auto [videoFolder, videoFile] = videoPlaceOf(job);
        folder.emplace(asVideo ? videoFolder : job.folder);
        std::optional<ConverterPictures> pictures;
        if (asVideo) {
            if (!job.options.overwrite && folder->holdsFile(videoFile))
                throw Exception(
                    "its video " + videoFile + " is there already (--overwrite replaces it)",
                    FailureKind::FolderTaken);
        } else {
            // Two runs' pictures are never mixed in one folder, nor one's reported for the
            // other's.
            if (!folder->takeForThisRun())
                throw Exception(
                    "its folder " + job.folderShown + " is being written by another run",
                    FailureKind::FolderTaken);
            pictures.emplace(services, job, *folder, progress, outcome);
            const PictureFile first = pictures->fileFor(SlideChoice(job.options.slides).first(),
                                                        job.options.steps ? 0 : -1);
            if (!job.options.overwrite && folder->holdsFile(first.name))
                throw Exception("its first picture " + first.path +
                                    " is there already (--overwrite replaces it)",
                                FailureKind::FolderTaken);
        }
        // The office shows the copy: no show copy is made beside the deck, and its name may be
        // any bytes.
        // Known by its content before a byte is copied: a file of no deck costs nothing.
        const impress::DeckKind* kind = impress::kindOfFile(job.deck);
        if (!kind) {
            const auto why = impress::whyNoKind(job.deck);
            throw Exception(why.reason, why.kind);
        }
        copy = own.copyIn(job.deck, *kind);
        const struct CopyGone {
            const ConverterFolder& own;
            const std::string& copy;
            ~CopyGone() { own.removeCopy(copy); }
        } copyGone{own, copy};
        if (const auto refusal = impress::refusalBeforeOffice(copy))
            throw Exception(refusal->reason, refusal->kind);
        // What it links is cut out of the copy: nothing of it can be loaded, whatever the
        // sandbox shows.
        outcome.links = impress::cutExternalLinks(copy);
        own.handToOffice(copy);
        ProgramState state;
        state.ShowFileName = copy;
        NoShowLabels labels;
        // The show's own word says when a slide is painted: none of the window's fixed
        // waits. Another job's show copy is still waited for.
        PowerPointDriver driver(
            services.registry, state, *services.keyboard, [](std::chrono::milliseconds) {},
            realWait());
        if (pictures) pictures->loadWarnings = [&driver] { return driver.loadWarnings(); };
        const auto loading = Clock::now();
        outcome.times.copy = secondsBetween(begun, loading);
        try {
            if (asVideo) {
                recordShow(services, job, driver, copy, folder->fd(), videoFile, progress, outcome);
            } else {
                walkShow(driver, copy, labels, {job.options.steps, true, true}, *pictures);
                pictures->settle();
                outcome.times.load = secondsBetween(loading, pictures->shownAt);
            }
        } catch (const Exception& error) {
            // The next deck gets an office that shows nothing of this one.
            if (asVideo || dynamic_cast<const EShowStopped*>(&error)) try {
                    driver.closePresentation();
                } catch (const std::exception&) {
                }
            throw;
        }
        const auto closing = Clock::now();
        driver.closePresentation();
        outcome.times.close = secondsBetween(closing, Clock::now());
        if (outcome.slides == 0) throw Exception("it has no slides", FailureKind::NoSlides);
    } catch (const Exception& error) {
        outcome.failure = failureOf(error, job.options.steps);
    } catch (const std::exception& error) {
        outcome.failure = Failure{FailureKind::Failed, error.what()};
    }
    if (outcome.failure && outcome.failure->reason.empty()) outcome.failure->reason = "it failed";
    if (outcome.failure)
        outcome.failure->reason = namingTheDeck(
            namingTheDeck(outcome.failure->reason, copy, job.deckShown), job.deck, job.deckShown);
    if (folder && outcome.pictures.empty() && job.options.video.empty())
        folder->removeIfMadeAndEmpty(job.folder);
    return outcome;
}

}  // namespace vistrello::convert
