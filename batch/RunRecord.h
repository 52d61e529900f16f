#pragma once

// What a deck's run leaves in its folder beside its pictures, pictures.json: the deck's
// report, and what made it (the deck's size and time of change, the options that shape the
// pictures, each file with its size), so that the same command run again passes over a deck
// done and finishes one it interrupted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"
#include "DeckReport.h"

namespace vistrello::batch {

inline constexpr const char* kRecordName = "pictures.json";

// The deck as a run found it: its size and its time of change, to the nanosecond.
struct DeckStamp {
    std::uintmax_t bytes = 0;
    std::int64_t seconds = 0;
    long nanoseconds = 0;
    friend bool operator==(const DeckStamp&, const DeckStamp&) = default;
};

std::optional<DeckStamp> stampOf(const std::string& deck);

// An earlier run's record in a deck's folder, as it bears on this run.
struct EarlierRun {
    enum class State {
        None,         // no record: any pictures there are of no run of ours that ended
        Done,         // every picture of this deck with these options is there as made
        Interrupted,  // this deck with these options, stopped by the user: to be done again
        Other,        // another deck, other options, or pictures changed since
    };
    State state = State::None;
    std::string why;  // for Other, what differs: "the deck changed since"
    // For Done: the report as it was made, of this run's deck and folder.
    convert::DeckReport report;
    std::vector<convert::Pictured> pictures;
};

EarlierRun earlierRun(const std::string& deck, const std::string& folder, const DeckStamp& stamp,
                      const convert::DeckOptions& options);

// Writes the record of a deck whose pictures are all written (`complete`) or that the user
// stopped; throws std::system_error when it cannot.
void writeRecord(const convert::DeckReport& report, const std::vector<convert::Pictured>& pictures,
                 const DeckStamp& stamp, const convert::DeckOptions& options, bool complete);

// Takes an earlier run's record away before its folder is written again.
void removeRecord(const std::string& folder);

}  // namespace vistrello::batch
