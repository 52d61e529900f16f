/*
 * Counts what the server does and writes the counts out in the Prometheus text format. The
 * recording methods add to running totals as events happen, and text prints those totals together
 * with the queue's momentary figures, which its caller passes in. One mutex guards the totals, so
 * threads may record while another asks for the text, and a text shows no event half counted.
 * Nothing here resets a total.
 */
#include "Metrics.h"

#include <sstream>

namespace vistrello::server {

void Metrics::answered(int status) {
    const std::lock_guard lock(mutex_);
    // A status seen for the first time starts from zero, so its line appears in the text only
    // after its first answer.
    ++requests_[status];
}

// Called with a failure's kind as well as with ok, so failed decks count in the pictures and the
// seconds too.
void Metrics::converted(const std::string& result, int pictures, double seconds) {
    const std::lock_guard lock(mutex_);
    ++decks_[result];
    pictures_ += pictures;
    ++conversions_;
    seconds_ += seconds;
    // Buckets are cumulative, as the format wants: a deck counts in every bucket whose bound it
    // does not pass. With bounds of, say, 1, 5 and 10, a deck of 3 seconds adds to the last two;
    // one of 12 adds to none and shows only under +Inf.
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        if (seconds <= kBuckets[i]) ++buckets_[i];
}

void Metrics::restarted() {
    const std::lock_guard lock(mutex_);
    ++restarts_;
}

void Metrics::calledBack(const std::string& result) {
    const std::lock_guard lock(mutex_);
    ++callbacks_[result];
}

void Metrics::callbackAttempt(const std::string& result) {
    const std::lock_guard lock(mutex_);
    ++callbackAttempts_[result];
}

std::string Metrics::text(const QueueFigures& figures) const {
    // Held until the text is whole, so the histogram's buckets, sum and count agree with one
    // another. The recording methods wait meanwhile.
    const std::lock_guard lock(mutex_);
    std::ostringstream out;
    // Writes the two lines that introduce a metric. They must come before its samples and bear the
    // same name.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n';
    };
    family("vistrello_requests_total", "counter", "HTTP requests answered, by status.");
    for (const auto& [status, count] : requests_)
        out << "vistrello_requests_total{code=\"" << status << "\"} " << count << '\n';
    family("vistrello_decks_total", "counter",
           "Decks converted, by result: ok or the failure's kind.");
    for (const auto& [result, count] : decks_)
        out << "vistrello_decks_total{result=\"" << result << "\"} " << count << '\n';
    family("vistrello_pictures_total", "counter", "Pictures written.");
    out << "vistrello_pictures_total " << pictures_ << '\n';
    family("vistrello_queue_depth", "gauge", "Decks waiting for a converter.");
    out << "vistrello_queue_depth " << figures.waiting << '\n';
    family("vistrello_uploads_in_flight", "gauge", "Decks still coming in, before the queue.");
    out << "vistrello_uploads_in_flight " << figures.uploads << '\n';
    family("vistrello_converters_busy", "gauge", "Converters at work on a deck.");
    out << "vistrello_converters_busy " << figures.busy << '\n';
    family("vistrello_converters_up", "gauge", "Converters that take decks.");
    out << "vistrello_converters_up " << figures.up << '\n';
    family("vistrello_converter_restarts_total", "counter",
           "Converters started in the place of one that ended.");
    out << "vistrello_converter_restarts_total " << restarts_ << '\n';
    // Every result from the start, so that a rate of each is there before the first.
    const auto byResult = [&](const char* name, const auto& counts,
                              std::initializer_list<const char*> results) {
        // Walks the names given, not the map: one not counted yet prints 0, and a result recorded
        // under a name missing from the list is not printed. A new result must therefore be added
        // to the list as well.
        for (const char* result : results) {
            const auto found = counts.find(result);
            out << name << "{result=\"" << result << "\"} "
                << (found == counts.end() ? 0 : found->second) << '\n';
        }
    };
    family("vistrello_callbacks_total", "counter",
           "Callbacks ended, by result: delivered, or dropped once their retries ran out.");
    byResult("vistrello_callbacks_total", callbacks_, {"delivered", "dropped"});
    family("vistrello_callback_attempts_total", "counter",
           "Callbacks' requests sent, by result: delivered (a 2xx answer), refused (another "
           "status) or unreached (no answer).");
    byResult("vistrello_callback_attempts_total", callbackAttempts_,
             {"delivered", "refused", "unreached"});
    family("vistrello_conversion_seconds", "histogram",
           "Seconds from a deck handed over to its end.");
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
        out << "vistrello_conversion_seconds_bucket{le=\"" << kBuckets[i] << "\"} " << buckets_[i]
            << '\n';
    // conversions_ serves twice, since the +Inf bucket and the count must be equal. Sum over count
    // gives the mean: 3 decks in 12 seconds make 4.
    out << "vistrello_conversion_seconds_bucket{le=\"+Inf\"} " << conversions_ << '\n'
        << "vistrello_conversion_seconds_sum " << seconds_ << '\n'
        << "vistrello_conversion_seconds_count " << conversions_ << '\n';
    return out.str();
}

}  // namespace vistrello::server
