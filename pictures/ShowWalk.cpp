/*
 * Walks a deck's show from its first slide to the last wanted one, and has the sink take a picture
 * at each stop. The driver moves the show and the sink names, takes and reports the pictures, so
 * the loop's counters must stay in step with the show: one advance per click and one between
 * slides, also where no picture is wanted. Failed writes may be counted in the outcome; other
 * failures end the walk with its position.
 */
#include "ShowWalk.h"

#include <algorithm>

namespace vistrello {

WalkOutcome walkShow(PowerPointDriver& driver, const std::string& deck, ShowLabels& labels,
                     const WalkRules& rules, ShowWalkSink& sink) {
    // Outside the try, as is slideCount: their failures reach the caller unwrapped, with no
    // picture to name yet.
    driver.openShow(deck, labels, rules.everyStep);
    WalkOutcome outcome;
    outcome.slides = driver.slideCount();
    // The picture to take next, for the error.
    int atSlide = 1, atStep = 0;
    try {
        sink.counted(outcome.slides);
        int last = outcome.slides;
        if (rules.chosen) {
            std::vector<bool> hidden;
            for (int slide = 1; slide <= outcome.slides; ++slide)
                hidden.push_back(driver.slideHidden(slide));
            // Capped at the deck's count; 0 or less takes no picture at all.
            last = std::min(sink.choose(hidden), outcome.slides);
        }
        for (int slide = 1; slide <= last; ++slide) {
            const int clicks = rules.everyStep ? driver.clickCount() : 0;
            const bool takes = !rules.chosen || sink.takes(slide);
            for (int step = 0; step <= clicks; ++step) {
                if (!takes) {
                    sink.passOver();
                    if (step < clicks) driver.advance();
                    continue;
                }
                const int named = rules.everyStep ? step : -1;
                const PictureFile file = sink.fileFor(slide, named);
                try {
                    sink.takePicture(file);
                    sink.written({slide, named, file.path});
                } catch (const Exception& error) {
                    if (error.kind() != FailureKind::PictureUnwritable || rules.stopAtFailedWrite)
                        throw;
                    // Only the first failure finds 0 here, so its file and reason are kept while
                    // later ones just add to the count.
                    if (outcome.failures.count++ == 0) {
                        outcome.failures.firstFile = file.path;
                        outcome.failures.firstReason = error.what();
                    }
                }
                // Moved on before the advance: if that fails after step 1 of slide 2, the error
                // names step 2, the picture still to come.
                atStep = step + 1;
                if (step < clicks) driver.advance();
            }
            atSlide = slide + 1;
            atStep = 0;
            if (slide < last) driver.advance();
        }
    } catch (const EShowStopped&) {
        // It is an Exception too, so the next handler would wrap it again with this loop's
        // position.
        throw;  // a sink's own, at the picture it names
    } catch (const Exception& error) {
        throw EShowStopped(error, atSlide, atStep, outcome.slides);
    } catch (const std::exception& error) {
        throw EShowStopped(Exception(error.what()), atSlide, atStep, outcome.slides);
    }
    return outcome;
}

}  // namespace vistrello
