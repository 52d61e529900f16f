#include "PowerPointObjects.h"

#include <com/sun/star/beans/NamedValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/configuration/theDefaultProvider.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <limits>

#include "DeckFonts.h"
#include "DeckLoader.h"
#include "DispatchObject.h"
#include "FontMatch.h"
#include "OfficeProcess.h"
#include "ShowCopy.h"
#include "SlideList.h"
#include "SlideShow.h"
#include "UnoCall.h"

namespace vistrello::impress {

namespace css = com::sun::star;
using css::uno::Reference;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

constexpr OfficeStep kCount{"counting the slides", kCallTimeout};
constexpr OfficeStep kClose{"closing the presentation", kCallTimeout};
constexpr OfficeStep kVersion{"reading its version", kCallTimeout};
constexpr OfficeStep kPageSize{"reading its page size", kCallTimeout};

// The first page stands for the whole deck.
PageSize pageSizeOf(OfficeProcess& office, const Reference<css::lang::XComponent>& document) {
    return office.call(kPageSize, [&] {
        const auto pages =
            Reference<css::drawing::XDrawPagesSupplier>(document, UNO_QUERY_THROW)->getDrawPages();
        Reference<css::beans::XPropertySet> page(pages->getByIndex(0), UNO_QUERY_THROW);
        // A value that does not fit sal_Int32 leaves the zero in place, and fitShow treats a page
        // without a positive size as having the picture's.
        sal_Int32 width = 0, height = 0;
        page->getPropertyValue("Width") >>= width;
        page->getPropertyValue("Height") >>= height;
        return PageSize{width, height};
    });
}

// Asks the office anew on each call, through a ConfigurationAccess view, which is read-only.
std::string versionOf(OfficeProcess& office) {
    return office.call(kVersion, [&] {
        Reference<css::lang::XMultiServiceFactory> provider =
            css::configuration::theDefaultProvider::get(office.context());
        css::beans::NamedValue path(OUString("nodepath"),
                                    css::uno::Any(OUString("/org.openoffice.Setup/Product")));
        css::uno::Any argument(path);
        css::uno::Sequence<css::uno::Any> arguments(&argument, 1);
        Reference<css::container::XNameAccess> product(
            provider->createInstanceWithArguments(
                OUString("com.sun.star.configuration.ConfigurationAccess"), arguments),
            UNO_QUERY_THROW);
        // Stays empty if the setting holds no string, and the caller then gets an empty version.
        OUString version;
        product->getByName(OUString("ooSetupVersionAboutBox")) >>= version;
        return toStdString(version);
    });
}

// UNO's errors become texts for the caller's error box.
class ImpressObject : public DispatchObject {
protected:
    Exception describeFailure(std::exception_ptr failure) const override {
        return unoFailure(failure);
    }
};

class View : public ImpressObject {
public:
    explicit View(std::shared_ptr<SlideShow> show) : show_(std::move(show)) {
        addMember(u"Next", DISPATCH_METHOD, 0, [this](const auto&) {
            show_->next();
            return Variant();
        });
        addMember(u"GetClickCount", DISPATCH_METHOD, 0, [this](const auto&) {
            return Variant(static_cast<std::int32_t>(show_->clickCount()));
        });
        addMember(u"GetClickIndex", DISPATCH_METHOD, 0, [this](const auto&) {
            return Variant(static_cast<std::int32_t>(show_->step()));
        });
        addMember(u"CurrentShowPosition", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(static_cast<std::int32_t>(show_->slide() + 1));
        });
        addMember(u"First", DISPATCH_METHOD, 0, [this](const auto&) {
            show_->first();
            return Variant();
        });
        // As it plays: in how many milliseconds the slide moves on by its own time, or -1.
        addMember(u"MoveOnMilliseconds", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            const auto until = show_->untilMovesOn();
            return Variant(static_cast<std::int32_t>(until ? until->count() : -1));
        });
        // As it plays: how many milliseconds the whole show takes, a click after so many.
        addMember(
            u"ExpectedMilliseconds", DISPATCH_METHOD, 1, [this](const std::vector<Variant>& args) {
                const double seconds = show_->expectedLength(variantToInteger(args[0]) / 1000.0);
                return Variant(static_cast<std::int32_t>(
                    std::min(seconds * 1000, double(std::numeric_limits<std::int32_t>::max()))));
            });
        addMember(u"SlideElapsedMilliseconds", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(static_cast<std::int32_t>(show_->sinceSlideBegan().count()));
        });
        // As it plays: waits, at most so many milliseconds, until the show pauses, and says
        // why (a ShowPause).
        addMember(u"WaitWhilePlaying", DISPATCH_METHOD, 1,
                  [this](const std::vector<Variant>& args) {
                      const auto pause =
                          show_->play(std::chrono::milliseconds(variantToInteger(args[0])));
                      return Variant(static_cast<std::int32_t>(pause));
                  });
    }

private:
    std::shared_ptr<SlideShow> show_;
};

class SlideShowWindow : public ImpressObject {
public:
    explicit SlideShowWindow(std::shared_ptr<SlideShow> show) : show_(std::move(show)) {
        addMember(u"View", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(DispatchPtr(std::make_shared<View>(show_)));
        });
    }

private:
    std::shared_ptr<SlideShow> show_;
};

// What the show does with a slide: whether the deck hides it (msoTrue, -1, or msoFalse).
class SlideShowTransition : public ImpressObject {
public:
    explicit SlideShowTransition(bool hidden) {
        addMember(u"Hidden", DISPATCH_PROPERTYGET, 0,
                  [hidden](const auto&) { return Variant(std::int32_t{hidden ? -1 : 0}); });
    }
};

class Slide : public ImpressObject {
public:
    explicit Slide(bool hidden) {
        addMember(u"SlideShowTransition", DISPATCH_PROPERTYGET, 0, [hidden](const auto&) {
            return Variant(DispatchPtr(std::make_shared<SlideShowTransition>(hidden)));
        });
    }
};

class Slides : public ImpressObject {
public:
    // `none`: the file lists no slide, and the page the office shows is its own making.
    Slides(std::shared_ptr<OfficeProcess> office, Reference<css::drawing::XDrawPages> pages,
           std::shared_ptr<SlideShow> show, bool none)
        : office_(std::move(office)), pages_(std::move(pages)), show_(std::move(show)) {
        addMember(u"Count", DISPATCH_PROPERTYGET, 0, [this, none](const auto&) {
            if (none) return Variant(std::int32_t{0});
            return Variant(office_->call(
                kCount, [this] { return static_cast<std::int32_t>(pages_->getCount()); }));
        });
        // From 1. Whether it is hidden is the deck's own word, read before its show made it
        // shown.
        addMember(u"Item", DISPATCH_METHOD, 1, [this](const std::vector<Variant>& args) {
            const auto index = variantToInteger(args[0]);
            return Variant(DispatchPtr(
                std::make_shared<Slide>(show_ && show_->hidden(static_cast<int>(index) - 1))));
        });
    }

private:
    std::shared_ptr<OfficeProcess> office_;
    Reference<css::drawing::XDrawPages> pages_;
    std::shared_ptr<SlideShow> show_;
};

class Presentation : public ImpressObject {
public:
    // `showGoesWithDocument`: the show is not ended before its document is closed, which
    // ends it as well (a tenth of a second less a deck, where no window stays behind).
    Presentation(std::shared_ptr<OfficeProcess> office, Reference<css::lang::XComponent> document,
                 std::shared_ptr<SlideShow> show, bool noSlides, bool showGoesWithDocument,
                 std::vector<std::string> warnings)
        : office_(std::move(office)),
          document_(std::move(document)),
          show_(std::move(show)),
          noSlides_(noSlides),
          showGoesWithDocument_(showGoesWithDocument) {
        addMember(u"Slides", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(DispatchPtr(std::make_shared<Slides>(
                office_,
                office_->call(kCount,
                              [this] {
                                  return Reference<css::drawing::XDrawPagesSupplier>(
                                             document_, UNO_QUERY_THROW)
                                      ->getDrawPages();
                              }),
                show_, noSlides_)));
        });
        addMember(u"SlideShowWindow", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            if (!show_ || !show_->running())
                throw EAutomationError("The presentation is not running as a slide show",
                                       FailureKind::ShowLost);
            return Variant(DispatchPtr(std::make_shared<SlideShowWindow>(show_)));
        });
        addMember(u"Close", DISPATCH_METHOD, 0, [this](const auto&) {
            close();
            return Variant();
        });
        // What the office warned of while loading it, and the fonts its text asks for that
        // are not here, a line each; read when first asked, by a caller that tells them.
        addMember(
            u"LoadWarnings", DISPATCH_PROPERTYGET, 0,
            [this, warnings = std::move(warnings)](const auto&) mutable {
                if (!fontsRead_) try {
                        fontsRead_ = true;
                        if (const auto fonts = missingFontsWarning(fontsShown(*office_, document_)))
                            warnings.push_back(*fonts);
                    } catch (const css::uno::Exception&) {
                        // Fonts unread are no fault of the deck's: its show says the rest.
                    } catch (const std::exception&) {
                    }
                std::string lines;
                for (const auto& warning : warnings) lines += (lines.empty() ? "" : "\n") + warning;
                return Variant(toWide(lines));
            });
    }

private:
    void close() {
        if (show_ && showGoesWithDocument_)
            show_->letGo();
        else if (show_)
            show_->end();
        office_->call(kClose, [this] {
            Reference<css::util::XCloseable> closeable(document_, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else if (document_.is())
                document_->dispose();
        });
        document_.clear();
    }

    std::shared_ptr<OfficeProcess> office_;
    Reference<css::lang::XComponent> document_;
    std::shared_ptr<SlideShow> show_;
    bool noSlides_;
    bool showGoesWithDocument_;
    bool fontsRead_ = false;
};

class Presentations : public ImpressObject {
public:
    explicit Presentations(std::shared_ptr<ImpressSession> session) : session_(std::move(session)) {
        addMember(u"Open", DISPATCH_METHOD, 1, [this](const std::vector<Variant>& args) {
            return open(variantToText(args[0]));
        });
    }

private:
    Variant open(const std::string& path) {
        const std::shared_ptr<OfficeProcess>& office = session_->office;
        office->beginDeck();
        // A whole copy of a deck, beside it: it goes even if the program is killed.
        if (isShowCopy(path)) office->removeWhenGone(path);
        const bool noSlides = readSlideList(path) == SlideList::Empty;
        // Every deck runs as the show, whatever its kind: the same built slides, the same
        // events and bounds. One that does not leaves no editor window behind.
        const auto [document, warnings] = loadDeck(*office, path);
        std::shared_ptr<SlideShow> show;
        try {
            if (session_->layout) session_->layout->layOutFor(pageSizeOf(*office, document));
            show = std::make_shared<SlideShow>(office, document, session_->mode);
            show->start();
        } catch (...) {
            closeDeck(*office, document);
            throw;
        }
        session_->show = show;
        return Variant(
            // A converter's screen is its own: its show may go with its document.
            DispatchPtr(std::make_shared<Presentation>(office, document, show, noSlides,
                                                       session_->layout != nullptr, warnings)));
    }

    std::shared_ptr<ImpressSession> session_;
};

class Application : public ImpressObject {
public:
    explicit Application(std::shared_ptr<ImpressSession> session) : session_(std::move(session)) {
        addMember(u"Visible", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0,
                  [this](const std::vector<Variant>& args) {
                      // The office's windows are visible already: documents load shown.
                      if (!args.empty()) visible_ = variantToInteger(args[0]) != 0;
                      return Variant(visible_);
                  });
        addMember(u"Version", DISPATCH_PROPERTYGET, 0,
                  [this](const auto&) { return Variant(toWide(versionOf(*session_->office))); });
        // Shown with their effects, the presentations opened from now on show every step.
        addMember(u"ShowWithAnimation", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0,
                  [this](const std::vector<Variant>& args) {
                      if (!args.empty())
                          session_->mode = variantToInteger(args[0]) != 0 ? ShowMode::EveryStep
                                                                          : ShowMode::BuiltSlides;
                      return Variant(session_->mode == ShowMode::EveryStep);
                  });
        // The presentations opened from now on play as they would for an audience.
        addMember(u"ShowAsPlayed", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0,
                  [this](const std::vector<Variant>& args) {
                      if (!args.empty() && variantToInteger(args[0]) != 0)
                          session_->mode = ShowMode::AsPlayed;
                      return Variant(session_->mode == ShowMode::AsPlayed);
                  });
        addMember(u"Presentations", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(DispatchPtr(std::make_shared<Presentations>(session_)));
        });
        addMember(u"Quit", DISPATCH_METHOD, 0, [this](const auto&) {
            session_->office->quit();
            return Variant();
        });
    }

private:
    std::shared_ptr<ImpressSession> session_;
    bool visible_ = false;
};

}  // namespace

DispatchPtr makeApplication(std::shared_ptr<ImpressSession> session) {
    // A session used before may still hold the mode its last Application chose, which would
    // otherwise carry over. This has to come before the move, and `session` must not be null.
    session->mode = ShowMode::BuiltSlides;
    return std::make_shared<Application>(std::move(session));
}

}  // namespace vistrello::impress
