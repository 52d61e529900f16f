#include "DeckJob.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <cerrno>

#include "ImpressServer.h"
#include "JpegWriter.h"
#include "NamingRule.h"
#include "PictureFolder.h"
#include "PowerPointDriver.h"
#include "ShowCopy.h"
#include "SlideCapture.h"
#include "Wait.h"

namespace vistrello::batch {

namespace {

class NoLabels : public ShowLabels {
public:
    void showVersion(const std::string&) override {}
    void showSlideCount(const std::string&) override {}
};

// The reason alone, on one line: the line that reports it names the deck already, and the
// window's texts in two languages give it in English first.
std::string reasonOf(const std::string& message, const std::string& deck) {
    const std::string folderError = "Cannot create directory ";
    if (message.rfind(folderError, 0) == 0)
        return "cannot create its folder " + message.substr(message.find_last_of('\n') + 1);
    std::string reason = message.substr(0, message.find('\n'));
    for (const std::string& lead :
         {"LibreOffice cannot open " + deck + ": ", std::string("Cannot open ") + deck + ": "})
        if (reason.rfind(lead, 0) == 0) return reason.substr(lead.size());
    return reason;
}

}  // namespace

std::unique_ptr<ConverterServices> makeConverterServices() {
    auto services = std::make_unique<ConverterServices>();
    services->show = registerImpressServer(services->registry, defaultImpressModulePath());
    services->keyboard = systemKeyboard(
        [show = services->show](long processId) { return show->isShowProgram(processId); });
    services->screen = systemScreen();
    return services;
}

DeckOutcome convertDeck(ConverterServices& services, const DeckJob& job,
                        const DeckProgress& progress) {
    DeckOutcome outcome;
    struct stat before {};
    const bool folderWasThere = ::stat(job.folder.c_str(), &before) == 0;
    try {
        const PictureFolder folder(job.folder);
        const auto nameOf = [&job](int slide, int step) {
            return job.everyStep ? pictureName(job.prefix, slide, step)
                                 : pictureName(job.prefix, slide);
        };
        if (!job.overwrite && folder.holdsFile(nameOf(1, 0)))
            throw Exception("its first picture " + job.folder + "/" + nameOf(1, 0) +
                            " is there already (--overwrite replaces it)");
        ProgramState state;
        state.ShowFileName = job.deck;
        // A ".ppt" deck's show copy goes with its job.
        const struct CopiesGone {
            ProgramState& state;
            ~CopiesGone() { removeShowCopies(state); }
        } copiesGone{state};
        NoLabels labels;
        // The show's own word says when a slide is painted: none of the window's fixed
        // waits. Another job's show copy is still waited for.
        PowerPointDriver driver(
            services.registry, state, *services.keyboard, [](std::chrono::milliseconds) {},
            realWait());
        driver.openShow(job.deck, labels, job.everyStep);
        // The picture to take next, for the error's line.
        int atSlide = 1, atStep = 0;
        try {
            outcome.slides = driver.slideCount();
            progress.counted(outcome.slides);
            QImage surface;
            for (int slide = 1; slide <= outcome.slides; ++slide) {
                const int clicks = job.everyStep ? driver.clickCount() : 0;
                for (int step = 0; step <= clicks; ++step) {
                    copyShownSlide(*services.screen, *services.show, surface);
                    const std::string name = nameOf(slide, step);
                    const PictureFile file{folder.fd(), name, job.folder + "/" + name};
                    saveJpeg(surface, file);
                    outcome.pictures.push_back(file.path);
                    progress.written({slide, job.everyStep ? step : -1, file.path});
                    atStep = step + 1;
                    if (step < clicks) driver.advance();
                }
                atSlide = slide + 1;
                atStep = 0;
                if (slide < outcome.slides) driver.advance();
            }
        } catch (const std::exception& error) {
            // The next deck gets an office that shows nothing of this one.
            const std::string at =
                "at slide " + std::to_string(atSlide) + " of " + std::to_string(outcome.slides) +
                (job.everyStep ? ", step " + std::to_string(atStep) : std::string()) + ": ";
            try {
                driver.closePresentation();
            } catch (const std::exception&) {
            }
            throw Exception(at + error.what());
        }
        // The office stays for the next deck: starting one takes longer than a whole deck.
        driver.closePresentation();
    } catch (const std::exception& error) {
        outcome.error = reasonOf(error.what(), job.deck);
        if (outcome.error.empty()) outcome.error = "it failed";
    }
    if (outcome.pictures.empty() && !folderWasThere) ::rmdir(job.folder.c_str());
    return outcome;
}

}  // namespace vistrello::batch
