/*
 * Tells how a run goes: lasting lines for decks that end and, on a terminal, a block of lines for
 * the decks still running. Each event first updates the deck's entry in `running_`, then erases
 * the block and draws it anew from all the entries. `drawn_` is how many lines the block has, so a
 * lasting line may be printed only between clear and draw. Quiet leaves out everything but
 * failures.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace vistrello::batch {

namespace {

// "1 picture", "2 pictures": a count agrees with its noun.
std::string countOf(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::string name(const std::string& deck) {
    return printable(std::filesystem::path(deck).filename().string());
}

std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", value);
    return text;
}

}  // namespace

// Bytes from 0x80 up pass unchanged, so UTF-8 names stay readable. An escape byte becomes the four
// visible characters \x1b.
std::string printable(const std::string& name) {
    std::string shown;
    for (const char c : name) {
        // As a plain char, a byte of a UTF-8 letter can be negative; it would fail the test below
        // and be escaped.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
        shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : escaped;
    }
    return shown;
}

// Trailing breaks go first so that they leave no spaces, and the inner ones become spaces before
// printable would escape them: "a\nb\n" gives "a b".
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text)
        if (c == '\n') c = ' ';
    return printable(text);
}

namespace {

// The deck's name in 30 columns, a bar `shown` full of `width`, and what follows it.
std::string barLine(const std::string& deck, int shown, int width, const char* tail) {
    std::string bar(static_cast<std::size_t>(width), ' ');
    // The callers' figures can pass their total, as when a video runs longer than expected;
    // unclamped, the loop would write beyond the bar.
    shown = std::clamp(shown, 0, width);
    for (int i = 0; i < shown; ++i) bar[static_cast<std::size_t>(i)] = '#';
    std::string label = name(deck);
    // A name of 31 bytes or more keeps its first 29 and a "~"; a shorter one is padded, so the
    // bars line up.
    if (label.size() > 30) label = label.substr(0, 29) + "~";
    label.resize(30, ' ');
    return label + " [" + bar + "]" + tail;
}

}  // namespace

std::string Progress::runningLine(const std::string& deck, int done, int count, double rate,
                                  int width) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " %d/%d %.1f slides/s", done, count, rate);
    // Multiplied before the division, which drops the fraction: 3 of 10 slides in a bar of 24 is
    // 72 / 10, 7 marks. Until the count is known it is 0, and the bar stays empty.
    return barLine(deck, count > 0 ? done * width / count : 0, width, tail);
}

std::string Progress::recordingLine(const std::string& deck, double seconds, double expected,
                                    int width) {
    char tail[64];
    std::snprintf(tail, sizeof tail, " %.1f/%.1f s recorded", seconds, expected);
    // 12.5 s of 50 s in a bar of 24 gives 6 marks; with no expected length the bar stays empty.
    return barLine(deck, expected > 0 ? static_cast<int>(seconds / expected * width) : 0, width,
                   tail);
}

// Relies on the cursor standing just below the block and on each drawn line filling one row. With
// `drawn_` at 0 nothing is sent, since terminals take a count of 0 as 1.
void Progress::clear() {
    // Up to the first line drawn, and everything below it erased.
    if (drawn_ > 0) std::fprintf(out_, "\x1b[%dF\x1b[J", drawn_);
    drawn_ = 0;
}

// Adds to `drawn_`, so clear must come before it. The rate runs up to the deck's last picture, not
// to the present moment, and is 0 before the first.
void Progress::draw() {
    for (const auto& [slot, deck] : running_) {
        const double elapsed = deck.now - deck.start;
        const double rate = elapsed > 0 ? deck.done / elapsed : 0;
        const std::string line =
            deck.recorded
                ? recordingLine(deck.deck, deck.recorded->first, deck.recorded->second, 24)
                : runningLine(deck.deck, deck.done, deck.count, rate, 24);
        std::fprintf(out_, "%s\n", line.c_str());
        ++drawn_;
    }
    std::fflush(out_);
}

void Progress::started(int slot, const std::string& deck, double now) {
    // Stored even when nothing is drawn, and whatever the slot held before is replaced.
    running_[slot] = Running{deck, 0, 0, now, now, std::nullopt};
    if (!live_ || quiet_) return;
    clear();
    draw();
}

void Progress::counted(int slot, int slides) {
    running_[slot].count = slides;
    if (!live_ || quiet_) return;
    clear();
    draw();
}

void Progress::pictured(int slot, int slide, double now) {
    auto& deck = running_[slot];
    // The slide's number, not a count of pictures: several steps of one slide leave the bar where
    // it is.
    deck.done = slide;
    deck.now = now;
    if (!live_ || quiet_) return;
    clear();
    draw();
}

void Progress::recording(int slot, double seconds, double expected) {
    running_[slot].recorded = {seconds, expected};
    if (!live_ || quiet_) return;
    clear();
    draw();
}

void Progress::ended(const DeckReport& report) {
    // The report names no slot, so the entry is found by its deck. The loop must end after the
    // erase, which makes `it` invalid.
    for (auto it = running_.begin(); it != running_.end(); ++it)
        if (it->second.deck == report.deck) {
            running_.erase(it);
            break;
        }
    if (live_) clear();
    // Tested before `quiet_`, so a failure is told in any mode.
    if (report.failure)
        std::fprintf(out_, "vistrello-batch: %s: %s\n", printable(report.deck).c_str(),
                     oneLine(report.failure->reason).c_str());
    else if (!quiet_ && report.video)
        std::fprintf(out_, "%s: a video of %s in %s (%s)\n", printable(report.deck).c_str(),
                     seconds(report.video->seconds).c_str(), printable(report.video->file).c_str(),
                     seconds(report.seconds).c_str());
    else if (!quiet_)
        std::fprintf(out_, "%s: %s in %s (%s)\n", printable(report.deck).c_str(),
                     countOf(report.pictures, "picture").c_str(), printable(report.folder).c_str(),
                     seconds(report.seconds).c_str());
    if (live_ && !quiet_) draw();
    std::fflush(out_);
}

// `running_` is left alone: the decks at work are drawn again below this line.
void Progress::upToDate(const DeckReport& report) {
    if (quiet_) return;
    if (live_) clear();
    std::fprintf(out_, "%s: up to date, %s in %s\n", printable(report.deck).c_str(),
                 countOf(report.pictures, "picture").c_str(), printable(report.folder).c_str());
    if (live_) draw();
    std::fflush(out_);
}

void Progress::summary(int decks, int made, const char* what, int upToDate, int failures,
                       double elapsed) {
    // The block is not drawn again after this, so the summary ends the output.
    if (live_) clear();
    const std::string done = upToDate > 0 ? ", " + std::to_string(upToDate) + " up to date" : "";
    if (!quiet_)
        std::fprintf(out_, "%s, %s%s, %d failed, %s\n", countOf(decks, "deck").c_str(),
                     countOf(made, what).c_str(), done.c_str(), failures, seconds(elapsed).c_str());
    std::fflush(out_);
}

}  // namespace vistrello::batch
