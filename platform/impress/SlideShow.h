#pragma once

#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XSlideShowController.hpp>
#include <memory>
#include <rtl/ref.hxx>

#include "ScreenRect.h"
#include "ScreenWatch.h"
#include "X11Windows.h"

namespace vistrello::impress {

namespace css = com::sun::star;

class ImpressOffice;
class ShowEvents;

// The full-screen show of one loaded presentation. Every slide is shown fully built, as
// its printout shows it, and the show's own events say when a slide is painted.
class SlideShow {
public:
    SlideShow(std::shared_ptr<ImpressOffice> office,
              const css::uno::Reference<css::lang::XComponent>& document);
    ~SlideShow();

    // Returns once the first slide is painted.
    void start();
    bool running() const { return controller_.is(); }
    // Returns once the change to the next slide has begun.
    void next();
    // Returns once the slide the show was last sent to is painted; throws when the show
    // is gone.
    void waitUntilPainted();
    // Returns, once it does, the show's full-screen window that covers exactly `area`;
    // throws when none does in time.
    unsigned long waitUntilCovers(const ScreenRect& area);
    // Throws unless the show is still running on the slide it was sent to.
    void confirmShown();
    // Lets other windows in front of a show that a failed job leaves running.
    void stepBack();
    void end();

private:
    void showEverySlideBuilt();
    bool startOnce();
    void keepShowAbove();
    void repaintSlide();
    bool ours(long processId) const;

    std::shared_ptr<ImpressOffice> office_;
    css::uno::Reference<css::lang::XComponent> document_;
    css::uno::Reference<css::presentation::XPresentation2> presentation_;
    css::uno::Reference<css::presentation::XSlideShowController> controller_;
    rtl::Reference<ShowEvents> events_;
    std::int32_t slide_ = 0;          // the slide it was sent to, from 0
    std::uint64_t paintsBefore_ = 0;  // the show's paint count when it was sent there
    bool painted_ = false;
    bool keptAbove_ = false;  // the window manager keeps the show above other windows
    ScreenWatch screen_;      // only when the show says nothing
    DisplayPtr display_;      // asks where the show's window is, once a slide
};

}  // namespace vistrello::impress
