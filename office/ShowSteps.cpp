/*
 * Reads a slide's tree of animation nodes and turns its main sequence into steps: the opening
 * state, then one for each click. stepsOf looks for that sequence under the page's root node,
 * lists its child groups and marks those that wait for a click; stepEnds makes the step bounds
 * from these marks. quickenSteps first walks the whole tree and shrinks its times, then hands over
 * to stepsOf. The groups returned refer to the page's own nodes, so a change to the tree shows in
 * them too.
 */
#include "ShowSteps.h"

#include <com/sun/star/animations/AnimationNodeType.hpp>
#include <com/sun/star/animations/Event.hpp>
#include <com/sun/star/animations/EventTrigger.hpp>
#include <com/sun/star/animations/Timing.hpp>
#include <com/sun/star/animations/XAnimationNodeSupplier.hpp>
#include <com/sun/star/animations/XIterateContainer.hpp>
#include <com/sun/star/animations/XTimeContainer.hpp>
#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/presentation/EffectNodeType.hpp>

#include "StepRule.h"

namespace vistrello::impress {

namespace animations = css::animations;
using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using Node = Reference<animations::XAnimationNode>;

namespace {

// Every time of an effect shrinks so: a 2 s effect takes 2 ms, and the order of effects that
// follow one another stays.
constexpr double kQuicken = 0.001;

// A node that cannot be enumerated has no children here. The list is a snapshot, so callers may
// remove children while they go through it.
std::vector<Node> childrenOf(const Node& node) {
    std::vector<Node> children;
    Reference<css::container::XEnumerationAccess> access(node, UNO_QUERY);
    if (!access.is()) return children;
    const auto each = access->createEnumeration();
    while (each->hasMoreElements()) children.emplace_back(each->nextElement(), UNO_QUERY);
    return children;
}

// The first "node-type" entry decides; -1 stands for no such entry or one that is not a short
// number.
sal_Int16 effectTypeOf(const Node& node) {
    for (const auto& data : node->getUserData())
        if (data.Name == "node-type") {
            sal_Int16 type = -1;
            data.Value >>= type;
            return type;
        }
    return -1;
}

bool isIndefinite(const Any& time) {
    animations::Timing timing;
    return (time >>= timing) && timing == animations::Timing_INDEFINITE;
}

// A plain number is scaled, 2 s to 0.002 s, and so is the offset of an event, whose trigger stays.
// Anything else, such as INDEFINITE or no value, comes back unchanged.
Any quickened(const Any& time) {
    double seconds = 0;
    if (time >>= seconds) return Any(seconds * kQuicken);
    animations::Event event;
    if ((time >>= event) && (event.Offset >>= seconds)) {
        event.Offset <<= seconds * kQuicken;
        return Any(event);
    }
    return time;
}

// Two forms of begin count as a click: INDEFINITE, or an event triggered by ON_NEXT.
bool startsOnClick(const Node& group) {
    const Any begin = group->getBegin();
    animations::Event event;
    return isIndefinite(begin) ||
           ((begin >>= event) && event.Trigger == animations::EventTrigger::ON_NEXT);
}

// A sound or a movie would play, and an effect repeated until the next click or the end of
// the slide would never end: they play once, or not at all.
void quicken(const Node& node) {
    // An INDEFINITE begin passes through unchanged, so a group that waits for a click still waits
    // for it after quickening.
    const Any begin = node->getBegin(), duration = node->getDuration();
    if (const Any quick = quickened(begin); quick != begin) node->setBegin(quick);
    if (const Any quick = quickened(duration); quick != duration) node->setDuration(quick);
    if (node->getEnd().hasValue()) node->setEnd(Any());
    // A finite count is kept: three rounds of an effect cut to 2 ms take 6 ms.
    if (isIndefinite(node->getRepeatCount())) node->setRepeatCount(Any());
    const Any repeatFor = node->getRepeatDuration();
    if (repeatFor.hasValue())
        node->setRepeatDuration(isIndefinite(repeatFor) ? Any() : quickened(repeatFor));
    Reference<animations::XIterateContainer> iterate(node, UNO_QUERY);
    // The interval is the delay between the parts an effect runs over, such as letters; unscaled,
    // a long text would still take seconds.
    if (iterate.is()) iterate->setIterateInterval(iterate->getIterateInterval() * kQuicken);
    Reference<animations::XTimeContainer> container(node, UNO_QUERY);
    for (const Node& child : childrenOf(node)) {
        const sal_Int16 type = child->getType();
        if (container.is() && (type == animations::AnimationNodeType::AUDIO ||
                               type == animations::AnimationNodeType::COMMAND))
            container->removeChild(child);
        else
            quicken(child);
    }
}

}  // namespace

// A page without a root node or a main sequence gives the default result: no groups, and the
// single step 0.
SlideSteps stepsOf(const Reference<css::beans::XPropertySet>& page) {
    SlideSteps steps;
    Reference<animations::XAnimationNodeSupplier> supplier(page, UNO_QUERY);
    if (!supplier.is()) return steps;
    const Node root = supplier->getAnimationNode();
    if (!root.is()) return steps;
    // The first, as the office's own editor takes it.
    for (const Node& child : childrenOf(root))
        if (!steps.sequence.is() &&
            effectTypeOf(child) == css::presentation::EffectNodeType::MAIN_SEQUENCE)
            steps.sequence = child;
    if (!steps.sequence.is()) return steps;
    // One mark for each group, in the same order, as the step bounds are counts into `groups`. By
    // the meaning of endedBy, marks of false, true, false, true stand for the bounds 1, 3, 4.
    std::vector<bool> onClick;
    for (const Node& group : childrenOf(steps.sequence)) {
        steps.groups.push_back(group);
        onClick.push_back(startsOnClick(group));
    }
    steps.endedBy = stepEnds(onClick);
    return steps;
}

// The steps are read after quickening, so that a media node taken out of the sequence is not
// listed as a group whose end would be waited for.
SlideSteps quickenSteps(const Reference<css::beans::XPropertySet>& page) {
    Reference<animations::XAnimationNodeSupplier> supplier(page, UNO_QUERY);
    if (supplier.is() && supplier->getAnimationNode().is()) quicken(supplier->getAnimationNode());
    return stepsOf(page);
}

}  // namespace vistrello::impress
