#pragma once

// The pages of a loaded deck made ready for its show: every slide fully built, or every step
// of each slide with its effects quickened; no transition, no timing, no hidden slide. As it
// plays, the pages keep their transitions and effects; their own times are read, and the show
// is left to move on after them (the office's own timer does not always start). Only
// the loaded copy changes; it is read-only and never saved.

#include <com/sun/star/lang/XComponent.hpp>
#include <vector>

#include "ShowSteps.h"
#include "StepRule.h"

namespace vistrello::impress {

class OfficeProcess;

struct PreparedPages {
    std::vector<SlideSteps> steps;  // each slide's when every step is to be shown; none else
    std::vector<bool> hidden;       // each slide's: the deck hides it from its show
    // As it plays, each slide's own time: the seconds it stays once its effects have played,
    // then moves on by itself; below 0 for a slide that waits for a click.
    std::vector<double> ownTimes;
    std::vector<double> transitionTimes;  // the seconds of each slide's transition, as it plays
};

PreparedPages preparePages(OfficeProcess& office,
                           const css::uno::Reference<css::lang::XComponent>& document,
                           ShowMode mode);

}  // namespace vistrello::impress
