#pragma once

// What the show says as it runs (its paints, the slides it begins, the begin and end of the
// effects of the slide watched), counted; and the screen, whose holding still stands in for
// them, bounded, only when it says nothing.

#include <chrono>
#include <com/sun/star/animations/XAnimationNode.hpp>
#include <com/sun/star/presentation/XSlideShowListener.hpp>
#include <cstdint>
#include <functional>
#include <rtl/ref.hxx>
#include <vector>

#include "ScreenWatch.h"
#include "StepRule.h"

namespace vistrello::impress {

class ShowEvents;

class ShowWatch {
public:
    using Gone = std::function<bool()>;

    ShowWatch();
    ~ShowWatch();
    ShowWatch(const ShowWatch&) = delete;
    ShowWatch& operator=(const ShowWatch&) = delete;

    // The listener for a new show engine; its paints are counted from 0.
    com::sun::star::uno::Reference<com::sun::star::presentation::XSlideShowListener> newListener();
    // How often the show has said that it painted a slide fully.
    std::uint64_t paints() const;
    // True once the show has painted more than `before` times; false after `timeout`, or as
    // soon as `gone` says the office has died.
    bool waitForPaint(std::uint64_t before, std::chrono::milliseconds timeout, const Gone& gone);

    // From now on the begins of `sequences` and the ends of `groups` are counted, from the
    // next slide begun.
    using Node = com::sun::star::uno::Reference<com::sun::star::animations::XAnimationNode>;
    void watchEffects(const std::vector<Node>& sequences, const std::vector<Node>& groups);
    ShowMarks marks() const;
    // True once `reached` holds; false as waitForPaint.
    bool waitFor(const std::function<bool(const ShowMarks&)>& reached,
                 std::chrono::milliseconds timeout, const Gone& gone);

    // The fallbacks, for a show that sends no word.
    ScreenWatch::Picture screenNow();
    // True once the screen shows something new that holds still.
    bool waitForNewStillScreen(const ScreenWatch::Picture& before);
    void waitForStillScreen();

private:
    rtl::Reference<ShowEvents> events_;
    ScreenWatch screen_;
};

}  // namespace vistrello::impress
