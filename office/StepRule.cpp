/*
 * Judges from counters alone whether a show has reached the slide or step it was sent to. stepEnds
 * turns click flags into running totals of effect groups; the other functions compare the marks
 * saved at sending with those of now, and read those totals or their number.
 */
#include "StepRule.h"

namespace vistrello::impress {

std::vector<int> stepEnds(const std::vector<bool>& onClick) {
    std::vector<int> endedBy{0};
    for (const bool click : onClick) {
        // A click opens a step at the total so far: {false, true, false, true} gives {1, 3, 4}.
        if (click) endedBy.push_back(endedBy.back());
        ++endedBy.back();
    }
    return endedBy;
}

bool stepShown(ShowMode mode, const SentTo& sent, const ShowMarks& now) {
    const bool painted = now.paints > sent.before.paints;
    if (mode == ShowMode::BuiltSlides) return painted;
    if (now.slidesBegun <= sent.before.slidesBegun) return false;
    // As it plays, once it shows: painted, or its effects begun after its transition.
    if (mode == ShowMode::AsPlayed) return now.paintedSince > 0 || now.sequenceBegun > 0;
    if (sent.endedBy.empty() || sent.endedBy.back() == 0) return painted;
    // A negative step becomes a huge index here, so the range check below refuses it too.
    const auto step = static_cast<std::size_t>(sent.step);
    if (step >= sent.endedBy.size()) return false;
    const int groups = sent.endedBy[step];
    // With a click before the first group, step 0 has 0 groups to wait for, and "ended >= 0" would
    // hold at once.
    return groups > 0 ? now.groupsEnded >= groups : now.sequenceBegun > 0;
}

bool restsAtStep(const SentTo& sent, const ShowMarks& now) {
    if (now.slidesBegun <= sent.before.slidesBegun) return false;
    const auto step = static_cast<std::size_t>(sent.step);
    if (step >= sent.endedBy.size()) return false;
    if (now.paintedSince > 0) return true;
    if (sent.endedBy.back() == 0) return false;
    return now.sequenceBegun > 0 && now.groupsEnded >= sent.endedBy[step];
}

EffectsEnd effectsEnd(const SentTo& sent, const ShowMarks& now) {
    if (now.paints <= sent.before.paints) return EffectsEnd::NotYet;
    // {1, 3, 4} means 2 clicks: steps 0 and 1 come before the last one, step 2 does not.
    const int clicks = sent.endedBy.empty() ? 0 : static_cast<int>(sent.endedBy.size()) - 1;
    return sent.step < clicks ? EffectsEnd::BeforeTheLastClick : EffectsEnd::AsCounted;
}

}  // namespace vistrello::impress
