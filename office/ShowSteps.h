#pragma once

// The steps of a slide that the audience sees: the state as the slide opens, then one after
// each click of its main sequence. Its effects are quickened, as only their end counts.

#include <com/sun/star/animations/XAnimationNode.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <vector>

namespace vistrello::impress {

namespace css = com::sun::star;

struct SlideSteps {
    // The slide's main sequence and its groups of effects, in order; empty without effects.
    css::uno::Reference<css::animations::XAnimationNode> sequence;
    std::vector<css::uno::Reference<css::animations::XAnimationNode>> groups;
    // How many groups have ended once step k is shown: step 0 holds those that start by
    // themselves with the slide, each later step its click's and those that follow it.
    std::vector<int> endedBy{0};

    int clicks() const { return static_cast<int>(endedBy.size()) - 1; }
};

// The page's steps, its effects as they are.
SlideSteps stepsOf(const css::uno::Reference<css::beans::XPropertySet>& page);
// Makes the page's effects play at once, with no media, no repeat and no end but their own,
// and returns its steps.
SlideSteps quickenSteps(const css::uno::Reference<css::beans::XPropertySet>& page);

}  // namespace vistrello::impress
