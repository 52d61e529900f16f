#include "Batch.h"

#include <unistd.h>

#include <QJsonDocument>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <vector>

#include "ConverterPool.h"
#include "DeckPlan.h"
#include "OfficeSandbox.h"
#include "Progress.h"
#include "ReportJson.h"
#include "StopSignals.h"

namespace vistrello::batch {

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void printJson(const DeckReport& report, const std::vector<convert::Pictured>& pictures) {
    std::cout
        << QJsonDocument(reportJson(report, pictures)).toJson(QJsonDocument::Compact).toStdString()
        << '\n'
        << std::flush;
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
          started_(plan.size()) {}

    // Refused before any converter saw it.
    void refused(std::size_t deck, const convert::Failure& failure) { finish(deck, failure); }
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
        progress_.counted(converter, count.slides);
    }
    void pictured(std::size_t handed, int converter, const convert::Pictured& picture) override {
        pictures_[planned_[handed]].push_back(picture);
        progress_.pictured(converter, picture.slide, now());
    }
    void ended(std::size_t handed, const std::optional<convert::Failure>& failure) override {
        finish(planned_[handed], failure);
    }

    void summary(double seconds) {
        progress_.summary(static_cast<int>(plan_.size()), written_, failures_, seconds);
    }
    int failures() const { return failures_; }

private:
    void finish(std::size_t deck, const std::optional<convert::Failure>& failure) {
        DeckReport& report = reports_[deck];
        report.deck = plan_[deck].deck;
        report.folder = plan_[deck].folder;
        report.failure = failure;
        report.pictures = static_cast<int>(pictures_[deck].size());
        if (started_[deck] > 0) report.seconds = now() - started_[deck];
        if (failure) ++failures_;
        written_ += report.pictures;
        progress_.ended(report);
        if (options_.json) printJson(report, pictures_[deck]);
    }

    const std::vector<PlannedDeck>& plan_;
    const BatchOptions& options_;
    Progress progress_;
    std::vector<DeckReport> reports_;
    std::vector<std::vector<convert::Pictured>> pictures_;
    std::vector<double> started_;
    std::vector<std::size_t> planned_;  // the plan's place of each deck handed over
    int failures_ = 0, written_ = 0;
};

}  // namespace

int runBatch(const BatchOptions& options, const std::string& self) {
    const double begun = now();
    if (options.output) {
        std::error_code error;
        std::filesystem::create_directories(*options.output, error);
        if (error)
            throw Exception("cannot create the folder " + *options.output + ": " + error.message(),
                            FailureKind::FolderUnusable);
    }
    const std::vector<PlannedDeck> plan = planDecks(expandDecks(options.decks), options.output);
    BatchReports reports(plan, options);
    const convert::DeckOptions deckOptions{options.prefix, options.width,     options.height,
                                           options.steps,  options.overwrite, options.timeout,
                                           options.memory};
    std::vector<convert::ConvertDeck> decks;
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (plan[i].refusal) {
            reports.refused(i, *plan[i].refusal);
            continue;
        }
        decks.push_back({plan[i].deck, plan[i].folder, deckOptions});
        reports.handedOver(i);
    }

    // Decks come from strangers: none is shown outside a sandbox.
    if (!decks.empty())
        if (const std::string why = impress::sandboxRefusal(impress::SandboxKind::Apart);
            !why.empty())
            throw Exception("decks cannot be shown in a sandbox here: " + why,
                            FailureKind::OfficeUnavailable);

    // Ctrl-C and SIGTERM stop the pool.
    const int stop = watchStopSignals();
    convert::ConverterPool pool(self, options.jobs);
    if (!pool.run(decks, reports, stop)) {
        std::fprintf(stderr, "vistrello-batch: interrupted\n");
        return 130;
    }
    reports.summary(now() - begun);
    return reports.failures() > 0 ? 1 : 0;
}

}  // namespace vistrello::batch
