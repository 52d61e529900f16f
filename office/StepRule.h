#pragma once

// When the slide or step the show was sent to is shown, from what the show has said: the
// rule alone, with nothing of the office in it.

#include <chrono>
#include <cstdint>
#include <vector>

namespace vistrello::impress {

// Every slide built; every step of each slide, one click at a time, its effects quickened; or
// the show as it plays, on its own clock, with its transitions, effects and timings.
enum class ShowMode { BuiltSlides, EveryStep, AsPlayed };

// What the show has said: how often it painted a slide fully and began showing one; and of
// the slide being watched, since it last began, whether its main sequence has begun and how
// many of its groups of effects have ended.
struct ShowMarks {
    std::uint64_t paints = 0;
    std::uint64_t slidesBegun = 0;
    int sequenceBegun = 0;
    int groupsEnded = 0;
    // Whether the show has painted the slide whole since it last began, and when it began.
    int paintedSince = 0;
    std::chrono::steady_clock::time_point begunAt{};
};

// From whether each group of a slide's main sequence waits for a click, in order: how many
// groups have ended once step k is shown. Step 0 holds those that start by themselves with the
// slide; a group that starts by itself belongs to the step before it.
std::vector<int> stepEnds(const std::vector<bool>& onClick);

// Where the show was sent: the marks as they were then, and the step of the slide, with its
// steps' ends (stepEnds; {0} for a slide without effects).
struct SentTo {
    ShowMarks before;
    int step = 0;
    std::vector<int> endedBy{0};
};

// Built, a slide is shown once the show says it painted it. A step is shown once its slide
// has begun since, and the groups of effects up to it have ended; before any, once the main
// sequence has begun; without effects, once it is painted.
bool stepShown(ShowMode mode, const SentTo& sent, const ShowMarks& now);

// As it plays, the show rests at its step (until a click, or the slide's own time) once the
// slide it was sent to has begun and is painted whole; or, for a slide with effects, once its
// main sequence has begun (after the transition) and the groups of effects up to that step
// have ended.
bool restsAtStep(const SentTo& sent, const ShowMarks& now);

// The show ends a slide's effects (and paints it whole) after its last click, not before.
enum class EffectsEnd { NotYet, AsCounted, BeforeTheLastClick };
EffectsEnd effectsEnd(const SentTo& sent, const ShowMarks& now);

}  // namespace vistrello::impress
