#include "Batch.h"

#include <unistd.h>

#include <QJsonDocument>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ConverterPool.h"
#include "DeckPlan.h"
#include "DeckReport.h"
#include "OfficeSandbox.h"
#include "PictureFolder.h"
#include "Processors.h"
#include "Progress.h"
#include "RunRecord.h"
#include "SlideList.h"
#include "StopSignals.h"

namespace vistrello::batch {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// False when standard output would not take it: the report is the run's result.
bool printJson(const DeckReport& report, const std::vector<convert::Pictured>& pictures,
               bool upToDate) {
    QJsonObject object = convert::reportJson(report, pictures);
    object.insert("upToDate", upToDate);
    const std::string line =
        QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() + '\n';
    return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() &&
           std::fflush(stdout) == 0;
}

// What the pool tells, shown as it comes and summed up.
class BatchReports : public convert::ConversionSink {
public:
    BatchReports(const std::vector<PlannedDeck>& plan, const BatchOptions& options)
        : plan_(plan),
          options_(options),
          progress_(stderr, ::isatty(STDERR_FILENO) == 1, options.quiet),
          reports_(plan.size()),
          pictures_(plan.size()),
          started_(plan.size()),
          finished_(plan.size()),
          stamps_(plan.size()) {}

    // Refused before any converter saw it.
    void refused(std::size_t deck, const convert::Failure& failure) { finish(deck, failure); }
    // Its folder holds what this command made of it already.
    void upToDate(std::size_t deck, const EarlierRun& done) {
        finished_[deck] = true;
        ++upToDate_;
        progress_.upToDate(done.report);
        report(done.report, done.pictures, true);
    }
    // To be converted: the deck as it was found, for its record.
    void stamped(std::size_t deck, const DeckStamp& stamp) { stamps_[deck] = stamp; }
    // The next deck handed to the pool is the plan's `deck`: the pool numbers its own.
    void handedOver(std::size_t deck) { planned_.push_back(deck); }

    void started(std::size_t handed, int converter) override {
        const std::size_t deck = planned_[handed];
        started_[deck] = now();
        progress_.started(converter, plan_[deck].deck, started_[deck]);
    }
    void counted(std::size_t handed, int converter, const convert::Counted& count) override {
        reports_[planned_[handed]].slides = count.slides;
        reports_[planned_[handed]].links = count.links;
        reports_[planned_[handed]].warnings = count.warnings;
        reports_[planned_[handed]].hidden = count.hidden;
        progress_.counted(converter, count.slides);
    }
    void pictured(std::size_t handed, int converter, const convert::Pictured& picture) override {
        pictures_[planned_[handed]].push_back(picture);
        progress_.pictured(converter, picture.slide, now());
    }
    void recording(std::size_t, int converter, const convert::Recording& video) override {
        progress_.recording(converter, video.seconds, video.expected);
    }
    void recorded(std::size_t handed, int, const convert::Recorded& video) override {
        reports_[planned_[handed]].video = video;
    }
    void timed(std::size_t handed, const convert::DeckTimes& times) override {
        reports_[planned_[handed]].times = times;
    }
    void ended(std::size_t handed, const std::optional<convert::Failure>& failure) override {
        finish(planned_[handed], failure);
    }

    void summary(double seconds) {
        progress_.summary(static_cast<int>(plan_.size()), written_,
                          options_.deck.video.empty() ? "picture" : "video", upToDate_, failures_,
                          seconds);
    }
    int failures() const { return failures_; }
    // Why the report could not be written, once it could not.
    const std::optional<std::string>& outputError() const { return outputError_; }

    // An interrupted run still tells each deck it did not finish, with what it wrote; the
    // same command then does it again.
    void stopUnfinished() {
        for (std::size_t deck = 0; deck < plan_.size(); ++deck)
            if (!finished_[deck]) {
                finish(deck, convert::Failure{FailureKind::Stopped, "the run was interrupted"});
                if (!pictures_[deck].empty()) record(deck, false);
            }
    }

private:
    void finish(std::size_t deck, const std::optional<convert::Failure>& failure) {
        finished_[deck] = true;
        DeckReport& report = reports_[deck];
        report.deck = plan_[deck].deck;
        report.folder = plan_[deck].folder;
        report.format = options_.deck.format;
        report.failure = failure;
        report.pictures = static_cast<int>(pictures_[deck].size());
        if (started_[deck] > 0) report.seconds = now() - started_[deck];
        if (failure) ++failures_;
        // A converter ended before its first picture could not remove the folder it made.
        if (failure && report.pictures == 0 && !report.video && !plan_[deck].folderWasThere)
            removeIfLeftEmpty(plan_[deck].folder);
        written_ += report.video ? 1 : report.pictures;
        if (!failure) record(deck, true);
        // The run's own line says it was interrupted.
        if (!failure || failure->kind != FailureKind::Stopped) progress_.ended(report);
        this->report(report, pictures_[deck], false);
    }

    void report(const DeckReport& report, const std::vector<convert::Pictured>& pictures,
                bool upToDate) {
        if (options_.json && !outputError_ && !printJson(report, pictures, upToDate)) {
            outputError_ = std::strerror(errno);
            // Nobody reads what the rest would give.
            stopAsIfSignalled();
        }
    }

    // Pictures only: a video has no folder of its own. A deck changed under the run gets
    // none, and is then another run's to the next one.
    void record(std::size_t deck, bool complete) {
        if (!options_.deck.video.empty() || !stamps_[deck] ||
            stampOf(plan_[deck].deck) != stamps_[deck])
            return;
        try {
            writeRecord(reports_[deck], pictures_[deck], *stamps_[deck], options_.deck, complete);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "vistrello-batch: %s: cannot write its %s: %s\n",
                         printable(plan_[deck].deck).c_str(), kRecordName,
                         oneLine(error.what()).c_str());
        }
    }

    const std::vector<PlannedDeck>& plan_;
    const BatchOptions& options_;
    Progress progress_;
    std::vector<DeckReport> reports_;
    std::vector<std::vector<convert::Pictured>> pictures_;
    std::vector<double> started_;
    std::vector<bool> finished_;
    std::vector<std::size_t> planned_;  // the plan's place of each deck handed over
    std::vector<std::optional<DeckStamp>> stamps_;
    std::optional<std::string> outputError_;
    int failures_ = 0, written_ = 0, upToDate_ = 0;
};

// Whether the deck is to be converted, as an earlier run in its folder has it: one of the
// same deck and options that ended is up to date, another's is refused without --overwrite,
// and the one this command stopped is done again.
bool toConvert(std::size_t i, const PlannedDeck& deck, convert::DeckOptions& options,
               BatchReports& reports) {
    if (!options.video.empty()) return true;
    const auto stamp = stampOf(deck.deck);
    if (!stamp) return true;
    using State = EarlierRun::State;
    const EarlierRun earlier = earlierRun(deck.deck, deck.folder, *stamp, options);
    if (earlier.state == State::Done) {
        reports.upToDate(i, earlier);
        return false;
    }
    if (earlier.state == State::Other && !options.overwrite) {
        reports.refused(i, {FailureKind::FolderTaken,
                            "its folder " + deck.folder + " holds the pictures of another run (" +
                                earlier.why + "; --overwrite replaces them)"});
        return false;
    }
    if (earlier.state == State::Interrupted) options.overwrite = true;
    if (earlier.state != State::None) removeRecord(deck.folder);
    reports.stamped(i, *stamp);
    return true;
}

}  // namespace

int runBatch(const BatchOptions& options, const std::string& self) {
    const double begun = now();
    // Ctrl-C and SIGTERM stop the pool, and so does a report nobody can read.
    const int stop = watchStopSignals();
    if (options.output) try {
            makeFoldersOnTheWay(*options.output);
        } catch (const Exception& error) {
            throw Exception(error.reason(), error.kind());
        }
    const std::vector<PlannedDeck> plan =
        planDecks(expandDecks(options.decks, options.recursive), options.output);
    BatchReports reports(plan, options);
    std::vector<std::size_t> order;
    std::vector<convert::DeckOptions> deckOptions(plan.size(), options.deck);
    for (std::size_t i = 0; i < plan.size(); ++i) {
        std::optional<convert::Failure> refusal = plan[i].refusal;
        // A deck of a folder below, mirrored under --output: the folders on its way first.
        if (!refusal && options.output) try {
                makeFoldersOnTheWay(std::filesystem::path(plan[i].folder).parent_path().string());
            } catch (const Exception& error) {
                refusal = convert::Failure{error.kind(), error.reason()};
            }
        if (refusal) {
            reports.refused(i, *refusal);
            continue;
        }
        if (toConvert(i, plan[i], deckOptions[i], reports)) order.push_back(i);
    }
    // With converters side by side, the longest decks go first: the last minute is not one
    // long deck on one converter while the others wait. One converter keeps the decks' order,
    // and decks no more than the converters all start at once: none is counted then.
    if (options.jobs > 1 && order.size() > static_cast<std::size_t>(options.jobs)) {
        std::vector<int> slides(plan.size(), 0);
        for (const std::size_t i : order) slides[i] = impress::countSlides(plan[i].deck);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return slides[a] > slides[b]; });
    }
    std::vector<convert::ConvertDeck> decks;
    for (const std::size_t i : order) {
        decks.push_back(
            {plan[i].deck, plan[i].folder, deckOptions[i], plan[i].deck, plan[i].folder});
        reports.handedOver(i);
    }

    // Decks come from strangers: none is shown outside a sandbox.
    if (!decks.empty())
        if (const std::string why = impress::sandboxRefusal(impress::SandboxKind::Apart);
            !why.empty())
            throw Exception("decks cannot be shown in a sandbox here: " + why,
                            FailureKind::OfficeUnavailable);

    // Converters past what the memory holds would only swap, or be killed.
    int jobs = options.jobs;
    const long long memory = usableMemory();
    if (const int fit = convert::convertersThatFit(memory, options.deck.width, options.deck.height);
        fit < jobs && fit < static_cast<int>(decks.size())) {
        std::fprintf(stderr,
                     "vistrello-batch: %d jobs at once would need more than the %s of memory "
                     "here: %d at once\n",
                     jobs, impress::sizeText(memory).c_str(), fit);
        jobs = fit;
    }
    convert::ConverterPool pool(self, jobs);
    const bool whole = pool.run(decks, reports, stop);
    if (!whole && !reports.outputError()) reports.stopUnfinished();
    if (const auto& error = reports.outputError()) {
        std::fprintf(stderr, "vistrello-batch: cannot write the report to standard output: %s\n",
                     error->c_str());
        return 1;
    }
    if (!whole) {
        std::fprintf(stderr, "vistrello-batch: interrupted\n");
        return 130;
    }
    reports.summary(now() - begun);
    return reports.failures() > 0 ? 1 : 0;
}

}  // namespace vistrello::batch
