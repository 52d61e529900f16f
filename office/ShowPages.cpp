/*
 * Goes through the pages of a loaded deck in order and changes each one in place as the mode asks,
 * noting what is needed to run its show. Built slides lose their effects; stepped slides have them
 * shortened and their steps recorded; as played, effects and transitions stay and the times are
 * read out. Each page is handled within one office call, and its entries are appended in slide
 * order, so entry n of a filled list belongs to slide n.
 */
#include "ShowPages.h"

#include <algorithm>

#include <com/sun/star/animations/XAnimationNodeSupplier.hpp>
#include <com/sun/star/animations/XTimeContainer.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>

#include "OfficeProcess.h"

namespace vistrello::impress {

using css::uno::Any;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;

namespace {

// Each slide is one step, so that a big deck gets as long as it needs.
constexpr OfficeStep kPrepare{"preparing the slides", kCallTimeout};

// A value that does not extract as T, such as a void one, counts as nothing to change, and the
// property is left as it is.
template <class T>
void setIfDifferent(const Reference<css::beans::XPropertySet>& object, const char* name, T wanted) {
    const OUString property = OUString::createFromAscii(name);
    T value{};
    if ((object->getPropertyValue(property) >>= value) && value != wanted)
        object->setPropertyValue(property, Any(wanted));
}

// No transition is half way, no timing moves the show on by itself, and a hidden slide is
// shown.
void showWithoutTimings(const Reference<css::beans::XPropertySet>& page) {
    setIfDifferent<sal_Int16>(page, "TransitionType", 0);
    setIfDifferent<sal_Int16>(page, "TransitionSubtype", 0);
    // With Change at 0 the slide waits for a click; at 1 it would move on after its own duration.
    setIfDifferent<sal_Int32>(page, "Change", 0);
    setIfDifferent<sal_Bool>(page, "Visible", true);
}

// Every shape an effect would show is there from the start.
void showBuilt(const Reference<css::beans::XPropertySet>& page) {
    Reference<css::animations::XAnimationNodeSupplier> animations(page, UNO_QUERY);
    if (animations.is()) {
        Reference<css::animations::XTimeContainer> root(animations->getAnimationNode(), UNO_QUERY);
        Reference<css::container::XEnumerationAccess> children(root, UNO_QUERY);
        if (root.is() && children.is()) {
            // The effects are gathered before the first is removed, so that the tree does not
            // change under its own enumeration.
            std::vector<Reference<css::animations::XAnimationNode>> effects;
            const auto each = children->createEnumeration();
            while (each->hasMoreElements()) effects.emplace_back(each->nextElement(), UNO_QUERY);
            for (const auto& effect : effects)
                if (effect.is()) root->removeChild(effect);
        }
    }
    showWithoutTimings(page);
}

}  // namespace

// A picture is the slide as printed, or each of its steps, and picture n is slide n.
PreparedPages preparePages(OfficeProcess& office, const Reference<css::lang::XComponent>& document,
                           ShowMode mode) {
    const auto pages = office.call(kPrepare, [&] {
        return Reference<css::drawing::XDrawPagesSupplier>(document, UNO_QUERY_THROW)
            ->getDrawPages();
    });
    const sal_Int32 count = office.call(kPrepare, [&] { return pages->getCount(); });
    PreparedPages prepared;
    for (sal_Int32 index = 0; index < count; ++index)
        office.call(kPrepare, [&] {
            const Reference<css::beans::XPropertySet> page(pages->getByIndex(index),
                                                           UNO_QUERY_THROW);
            // Read before the branches below: showWithoutTimings sets Visible to true, and the
            // deck's own choice would be lost.
            sal_Bool visible = true;
            page->getPropertyValue("Visible") >>= visible;
            prepared.hidden.push_back(!visible);
            // Built slides have neither steps nor times, so those lists stay empty and just
            // `hidden` is filled.
            if (mode == ShowMode::BuiltSlides) return showBuilt(page);
            if (mode == ShowMode::AsPlayed) {
                prepared.steps.push_back(stepsOf(page));
                sal_Int32 change = 0;
                double seconds = -1;
                page->getPropertyValue("Change") >>= change;
                if (change == 1 && !(page->getPropertyValue("HighResDuration") >>= seconds))
                    seconds = -1;
                // Change 1 with 2.5 s gives 2.5, and with an unreadable duration 0, so the slide
                // moves on at once; another value of Change gives -1, the wait for a click.
                prepared.ownTimes.push_back(change == 1 ? std::max(seconds, 0.0) : -1);
                sal_Int16 transition = 0;
                double transitionSeconds = 0;
                page->getPropertyValue("TransitionType") >>= transition;
                // A page without a transition counts as 0 s, whatever its TransitionDuration
                // holds.
                if (transition == 0 ||
                    !(page->getPropertyValue("TransitionDuration") >>= transitionSeconds))
                    transitionSeconds = 0;
                prepared.transitionTimes.push_back(std::max(transitionSeconds, 0.0));
                // Moved on by the one who counts its time: never twice.
                setIfDifferent<sal_Int32>(page, "Change", 0);
                // Visible is not touched in this mode, so a hidden slide stays hidden.
                return;
            }
            prepared.steps.push_back(quickenSteps(page));
            showWithoutTimings(page);
        });
    return prepared;
}

}  // namespace vistrello::impress
