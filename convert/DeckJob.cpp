#include "DeckJob.h"

#include <QImage>
#include <QPainter>
#include <optional>

#include "DeckLinks.h"
#include "NamingRule.h"
#include "PictureFolder.h"
#include "PowerPointDriver.h"
#include "ShowCopy.h"
#include "ShowWalk.h"
#include "SlideCapture.h"
#include "SlideList.h"
#include "Wait.h"

namespace vistrello::convert {

namespace {

// The picture: the slide's area of the screen's copy, where the show's layout puts it, with
// black around it where the page's ratio is not the picture's.
QImage framed(const QImage& screen, const impress::ShowFit& fit, int width, int height) {
    const QRect slide(fit.slide.x, fit.slide.y, fit.slide.width, fit.slide.height);
    if (slide.size() == QSize(width, height)) return screen.copy(slide);
    QImage picture(width, height, screen.format());
    picture.fill(Qt::black);
    QPainter painter(&picture);
    painter.drawImage(QPoint(fit.inPicture.x, fit.inPicture.y), screen, slide);
    return picture;
}

// Each picture as soon as the show says it is shown: none of the window's waits, no
// clipboard.
class ConverterPictures : public ShowWalkSink {
public:
    ConverterPictures(ConverterServices& services, const ConvertDeck& job,
                      const PictureFolder& folder, const DeckProgress& progress,
                      DeckOutcome& outcome)
        : services_(services), job_(job), folder_(folder), progress_(progress), outcome_(outcome) {}

    void counted(int slides) override {
        outcome_.slides = slides;
        progress_.counted(slides, outcome_.links);
        // Each slide gives one picture at least: a deck of too many is known at once.
        if (job_.options.maxPictures > 0 && slides > job_.options.maxPictures) tooMany();
    }
    PictureFile fileFor(int slide, int step) override {
        const std::string name = step < 0 ? pictureName(job_.options.prefix, slide)
                                          : pictureName(job_.options.prefix, slide, step);
        return {folder_.fd(), name, job_.folder + "/" + name};
    }
    void takePicture(const PictureFile& file) override {
        if (job_.options.maxPictures > 0 &&
            static_cast<int>(outcome_.pictures.size()) >= job_.options.maxPictures)
            tooMany();
        copyShownSlide(*services_.screen, *services_.show, surface_);
        if (!services_.layout) return saveJpeg(surface_, file);
        saveJpeg(framed(surface_, services_.layout->fit(), job_.options.width, job_.options.height),
                 file);
    }
    void written(const WalkedPicture& picture) override {
        outcome_.pictures.push_back(picture.path);
        progress_.written(picture.slide, picture.step, picture.path);
    }

private:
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
    QImage surface_;
};

// The failure on one line, after the deck's name: where the show stopped, and why.
Failure failureOf(const Exception& error, bool everyStep) {
    const auto* stopped = dynamic_cast<const EShowStopped*>(&error);
    if (!stopped) return {error.kind(), error.reason()};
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
    try {
        folder.emplace(job.folder);
        // Two runs' pictures are never mixed in one folder, nor one's reported for the other's.
        if (!folder->takeForThisRun())
            throw Exception("its folder " + job.folder + " is being written by another run",
                            FailureKind::FolderTaken);
        const std::string first = job.options.steps ? pictureName(job.options.prefix, 1, 0)
                                                    : pictureName(job.options.prefix, 1);
        if (!job.options.overwrite && folder->holdsFile(first))
            throw Exception("its first picture " + job.folder + "/" + first +
                                " is there already (--overwrite replaces it)",
                            FailureKind::FolderTaken);
        // The office shows the copy: no show copy is made beside the deck, and its name may be
        // any bytes.
        copy = own.copyIn(job.deck);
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
        ConverterPictures pictures(services, job, *folder, progress, outcome);
        try {
            walkShow(driver, copy, labels, {job.options.steps, true}, pictures);
        } catch (const EShowStopped&) {
            // The next deck gets an office that shows nothing of this one.
            try {
                driver.closePresentation();
            } catch (const std::exception&) {
            }
            throw;
        }
        driver.closePresentation();
        if (outcome.slides == 0) throw Exception("it has no slides", FailureKind::NoSlides);
    } catch (const Exception& error) {
        outcome.failure = failureOf(error, job.options.steps);
    } catch (const std::exception& error) {
        outcome.failure = Failure{FailureKind::Failed, error.what()};
    }
    if (outcome.failure && outcome.failure->reason.empty()) outcome.failure->reason = "it failed";
    if (outcome.failure)
        outcome.failure->reason = namingTheDeck(outcome.failure->reason, copy, job.deck);
    if (folder && outcome.pictures.empty()) folder->removeIfMadeAndEmpty(job.folder);
    return outcome;
}

}  // namespace vistrello::convert
