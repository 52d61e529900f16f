#pragma once

// What the program tells while it works: on a terminal a line per running deck, redrawn in
// place; otherwise a line per deck as it ends, so that logs stay short. Errors always, a
// line each, naming the deck first.

#include <cstdio>
#include <map>
#include <optional>
#include <string>

#include "Channel.h"
#include "DeckReport.h"

namespace vistrello::batch {

using convert::DeckReport;

// A text as one line of the terminal: its line breaks become spaces, and what else would
// move the cursor or change the terminal is escaped.
std::string oneLine(std::string text);

// A name as a terminal shows it: each control character escaped (\r, \n, \t, \x1b), so that
// no name can draw over a line or hide one.
std::string printable(const std::string& name);

class Progress {
public:
    Progress(std::FILE* out, bool live, bool quiet) : out_(out), live_(live), quiet_(quiet) {}

    void started(int slot, const std::string& deck, double now);
    void counted(int slot, int slides);
    // A picture of slide `slide` (from 1) is written.
    void pictured(int slot, int slide, double now);
    // Its video has `seconds` of the `expected` the deck gives its show.
    void recording(int slot, double seconds, double expected);
    void ended(const DeckReport& report);
    // Its folder holds its pictures as an earlier run of the same command made them.
    void upToDate(const DeckReport& report);
    // `made` files written, `what` singular, the decks found up to date apart where there were
    // any: "3 decks, 1 picture, 2 up to date, 0 failed, 2.1 s".
    void summary(int decks, int made, const char* what, int upToDate, int failures, double seconds);

    // One running deck's line: name, bar, slides done of the count, rate.
    static std::string runningLine(const std::string& deck, int done, int count, double rate,
                                   int width);
    // One deck's line as its video is recorded: name, bar, seconds of the show's.
    static std::string recordingLine(const std::string& deck, double seconds, double expected,
                                     int width);

private:
    struct Running {
        std::string deck;
        int done = 0;
        int count = 0;
        double start = 0;
        double now = 0;
        std::optional<std::pair<double, double>> recorded;  // a video's seconds, of so many
    };
    void clear();
    void draw();

    std::FILE* out_;
    bool live_;
    bool quiet_;
    std::map<int, Running> running_;
    int drawn_ = 0;  // lines of the live display now on the terminal
};

}  // namespace vistrello::batch
