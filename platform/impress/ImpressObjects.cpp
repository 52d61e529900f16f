/*
 * Answers PowerPoint-style automation calls by driving LibreOffice through UNO. A caller goes from
 * Application to Presentations, whose Open loads a file and, for a .pps, starts its show. The
 * Presentation it returns leads to the slide count, to the window and view that step the show, and
 * to Close. Each object shares ownership of what it needs, so it does not depend on the one that
 * handed it out. Calls that may hang go through the office's guarded() with a time limit, and
 * failures reach the caller as exceptions with a readable text.
 */
#include "ImpressObjects.h"

#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/drawing/XDrawPages.hpp>
#include <com/sun/star/drawing/XDrawPagesSupplier.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/presentation/XSlideShowController.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <filesystem>
#include <mutex>
#include <osl/file.hxx>
#include <rtl/ref.hxx>
#include <thread>

#include "DispatchObject.h"
#include "ImpressOffice.h"
#include "SlideShow.h"
#include "UnoFailure.h"
#include "UnoText.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
namespace css = com::sun::star;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

// For the load alone; the other guarded calls here use kCallTimeout.
constexpr auto kLoadTimeout = 90s;

// The name must be plain ASCII, as createFromAscii expects.
css::beans::PropertyValue property(const char* name, Any value) {
    css::beans::PropertyValue result;
    result.Name = OUString::createFromAscii(name);
    result.Value = std::move(value);
    return result;
}

// Ignores case: /tmp/Talk.PPS gives .PPS, lowered to .pps, so true, while Talk.ppt gives false.
// The cast to unsigned char is needed because tolower is undefined for negative char values.
bool hasShowExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".pps";
}

// Chooses Abort for every question the office would ask, so a load never waits on a
// dialog; remembers what was asked to explain the failure.
class AbortingInteractionHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
        {
            // Only the first question is kept, since later ones may merely follow from it. The
            // lock covers reason_ against a reader in reason().
            std::lock_guard lock(mutex_);
            if (reason_.empty())
                reason_ = explain(toStdString(request->getRequest().getValueTypeName()));
        }
        // A question comes with several possible answers; the first one that is an Abort is
        // selected. A question that offers none is left unanswered.
        for (const auto& continuation : request->getContinuations()) {
            Reference<css::task::XInteractionAbort> abort(continuation, UNO_QUERY);
            if (abort.is()) {
                abort->select();
                return;
            }
        }
    }

    std::string reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    // Looks for telling parts in the UNO type name of the question, and the first match wins. For
    // example, com.sun.star.task.DocumentPasswordRequest contains Password and gives the password
    // text. A name that matches nothing is quoted in the last text, so the caller still sees what
    // was asked.
    static std::string explain(const std::string& type) {
        if (type.find("Password") != std::string::npos) return "it is protected by a password";
        if (type.find("Filter") != std::string::npos)
            return "its format is not one LibreOffice Impress can read";
        if (type.find("BrokenPackage") != std::string::npos) return "the file is damaged";
        if (type.find("ErrorCodeRequest") != std::string::npos)
            return "the file is damaged or is not a presentation LibreOffice Impress can read";
        if (type.find("IOException") != std::string::npos) return "the file cannot be read";
        return "LibreOffice refused it (" + type + ")";
    }

    std::mutex mutex_;
    std::string reason_;
};

// UNO's errors become texts for the caller's error box.
class ImpressObject : public DispatchObject {
protected:
    std::string describeFailure(std::exception_ptr failure) const override {
        return describeUnoFailure(failure);
    }
};

// Steps the show. The shared pointer keeps the SlideShow object alive even if the caller has let
// go of the Presentation.
class View : public ImpressObject {
public:
    explicit View(std::shared_ptr<SlideShow> show) : show_(std::move(show)) {
        addMember(u"Next", DISPATCH_METHOD, 0, [this](const auto&) {
            show_->next();
            return Variant();
        });
    }

private:
    std::shared_ptr<SlideShow> show_;
};

// Handed out only after Presentation has found the show running. Each read of View makes a new
// object, but all of them act on the same show.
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

class Slides : public ImpressObject {
public:
    Slides(std::shared_ptr<ImpressOffice> office, Reference<css::drawing::XDrawPages> pages)
        : office_(std::move(office)), pages_(std::move(pages)) {
        addMember(u"Count", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            // The office is asked on every read and no count is stored, so a read can fail or run
            // into the time limit like any other remote call.
            return Variant(office_->guarded(
                kCallTimeout, [this] { return static_cast<std::int32_t>(pages_->getCount()); }));
        });
    }

private:
    std::shared_ptr<ImpressOffice> office_;
    Reference<css::drawing::XDrawPages> pages_;
};

class Presentation : public ImpressObject {
public:
    Presentation(std::shared_ptr<ImpressOffice> office, Reference<css::lang::XComponent> document,
                 std::shared_ptr<SlideShow> show)
        : office_(std::move(office)), document_(std::move(document)), show_(std::move(show)) {
        addMember(u"Slides", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            // Throws if the document offers no draw pages, and also after Close, which leaves
            // document_ empty.
            Reference<css::drawing::XDrawPagesSupplier> pages(document_, UNO_QUERY_THROW);
            return Variant(DispatchPtr(std::make_shared<Slides>(
                office_, office_->guarded(kCallTimeout, [&] { return pages->getDrawPages(); }))));
        });
        addMember(u"SlideShowWindow", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            // show_ is null for a file that was not opened as a .pps, so that test must come
            // before the call. A show that has ended gives the same error.
            if (!show_ || !show_->running())
                throw EAutomationError("The presentation is not running as a slide show");
            return Variant(DispatchPtr(std::make_shared<SlideShowWindow>(show_)));
        });
        addMember(u"Close", DISPATCH_METHOD, 0, [this](const auto&) {
            close();
            return Variant();
        });
    }

private:
    void close() {
        // The show runs on the document, so it has to end before the document goes.
        if (show_) show_->end();
        office_->guarded(kCallTimeout, [this] {
            // Passing true lets a party that objects to the closing take over the duty to close
            // the document later. Plain dispose() is the fallback for a component that is not
            // closeable.
            Reference<css::util::XCloseable> closeable(document_, UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else if (document_.is())
                document_->dispose();
            return 0;
        });
        // With the reference empty, a second Close finds nothing to close or dispose.
        document_.clear();
    }

    std::shared_ptr<ImpressOffice> office_;
    Reference<css::lang::XComponent> document_;
    std::shared_ptr<SlideShow> show_;
};

class Presentations : public ImpressObject {
public:
    explicit Presentations(std::shared_ptr<ImpressSession> session) : session_(std::move(session)) {
        addMember(u"Open", DISPATCH_METHOD, 1, [this](const std::vector<Variant>& args) {
            return open(variantToText(args[0]));
        });
    }

private:
    // Checks on the file come first, so a wrong path fails without touching the office. Then
    // leftovers are closed, the file is loaded and tested for being a presentation, and a .pps
    // gets its show started. A failure in one of these steps throws, so a returned Presentation
    // stands for a document that did load.
    Variant open(const std::string& path) {
        const std::shared_ptr<ImpressOffice>& office = session_->office;
        std::error_code error;
        if (!std::filesystem::is_regular_file(path, error))
            throw EAutomationError("Cannot open " + path + ": the file does not exist");
        // If the size cannot be read, file_size gives the largest value and not 0, so the file
        // goes on to the load, which then reports the trouble.
        if (std::filesystem::file_size(path, error) == 0)
            throw EAutomationError("Cannot open " + path + ": the file is empty");
        OUString url;
        if (osl::FileBase::getFileURLFromSystemPath(toOUString(path), url) != osl::FileBase::E_None)
            throw EAutomationError("Cannot open " + path + ": not a valid file name");

        // desktop() throws when no office is connected, so this also stops an Open that comes
        // after Quit.
        auto desktop = office->guarded(kCallTimeout, [&] { return office->desktop(); });
        office->guarded(kCallTimeout, [&] {
            closeLeftovers(desktop);
            return 0;
        });

        const bool runsAsShow = hasShowExtension(path);
        // Held here as well as in the arguments, so that reason() can still be asked after the
        // load has failed.
        rtl::Reference<AbortingInteractionHandler> handler = new AbortingInteractionHandler;
        // The macro and update modes settle those questions beforehand, so neither becomes a
        // request that the handler would abort. Hidden is false because Application counts on
        // documents loading shown.
        std::vector<css::beans::PropertyValue> arguments{
            // Never changed, and a stale lock file must not stop the load.
            property("ReadOnly", Any(true)), property("Hidden", Any(false)),
            property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
            property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
            property("InteractionHandler",
                     Any(Reference<css::task::XInteractionHandler>(handler.get())))};
        // The show file filter LibreOffice picks for .pps starts a show that never paints.
        if (runsAsShow)
            arguments.push_back(property("FilterName", Any(OUString("MS PowerPoint 97"))));

        Reference<css::lang::XComponent> document;
        try {
            Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
            // The _blank target asks for a new frame, so the load does not replace a document in
            // an existing one. The search flags are 0 because there is no frame to look for.
            document = office->guarded(kLoadTimeout, [&] {
                return loader->loadComponentFromURL(
                    url, "_blank", 0,
                    Sequence<css::beans::PropertyValue>(arguments.data(),
                                                        static_cast<sal_Int32>(arguments.size())));
            });
        } catch (const css::uno::Exception& failure) {
            // The question that was aborted usually explains more than the exception's own
            // message, so it is preferred. Exceptions that are not UNO's pass through unchanged.
            const std::string why = handler->reason();
            throw EAutomationError("LibreOffice cannot open " + path + ": " +
                                   (why.empty() ? toStdString(failure.Message) : why));
        }
        // A load can also fail by returning an empty reference without an exception, so this case
        // needs an error of its own.
        if (!document.is()) {
            const std::string why = handler->reason();
            throw EAutomationError(
                "LibreOffice cannot open " + path + ": " +
                (why.empty() ? "it is not a presentation LibreOffice can read" : why));
        }
        // A text document under a presentation's name can load without error; the lack of
        // XPresentationSupplier gives it away. It is closed at once, since no Presentation object
        // will exist to close it.
        if (!office->guarded(kCallTimeout, [&] {
                return Reference<css::presentation::XPresentationSupplier>(document, UNO_QUERY)
                    .is();
            })) {
            office->guarded(kCallTimeout, [&] {
                Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
                return 0;
            });
            throw EAutomationError("LibreOffice cannot open " + path +
                                   ": it is not a presentation");
        }
        // Stays null for other extensions, and Presentation tests for that. The session gets the
        // show only after start() has returned, so one that fails to start does not replace the
        // show stored there.
        std::shared_ptr<SlideShow> show;
        if (runsAsShow) {
            show = std::make_shared<SlideShow>(office, document);
            show->start();
            session_->show = show;
        }
        return Variant(DispatchPtr(std::make_shared<Presentation>(office, document, show)));
    }

    // The office is ours alone: whatever a failed job left open there goes first, so
    // that only one show claims the screen.
    static void closeLeftovers(const Reference<css::frame::XDesktop2>& desktop) {
        Reference<css::container::XEnumeration> documents =
            desktop->getComponents()->createEnumeration();
        // Gathered first and closed afterwards, because closing a document changes the set being
        // enumerated. Components that are not closeable are passed over.
        std::vector<Reference<css::util::XCloseable>> open;
        while (documents->hasMoreElements()) {
            Reference<css::util::XCloseable> document(documents->nextElement(), UNO_QUERY);
            if (document.is()) open.push_back(document);
        }
        for (auto& document : open) {
            Reference<css::presentation::XPresentationSupplier> supplier(document, UNO_QUERY);
            // An exception is dropped here so that one stubborn document does not keep the others
            // from being closed.
            try {
                // Only presentations have a show to end, and it must end before its document
                // closes.
                if (supplier.is()) supplier->getPresentation()->end();
                document->close(true);
            } catch (const css::uno::Exception&) {
            }
        }
    }

    std::shared_ptr<ImpressSession> session_;
};

class Application : public ImpressObject {
public:
    explicit Application(std::shared_ptr<ImpressSession> session) : session_(std::move(session)) {
        // A read has no arguments and returns the stored flag. A write passes the new value first,
        // and any number but 0 counts as true, so -1 does as well as 1. Only the flag changes; no
        // window is touched.
        addMember(u"Visible", DISPATCH_PROPERTYGET | DISPATCH_PROPERTYPUT, 0,
                  [this](const std::vector<Variant>& args) {
                      // The office's windows are visible already: documents load shown.
                      if (!args.empty()) visible_ = variantToInteger(args[0]) != 0;
                      return Variant(visible_);
                  });
        addMember(u"Version", DISPATCH_PROPERTYGET, 0,
                  [this](const auto&) { return Variant(toWide(session_->office->version())); });
        // A new object for each read, all over the same session, so it does not matter how often
        // the caller asks or which one it keeps.
        addMember(u"Presentations", DISPATCH_PROPERTYGET, 0, [this](const auto&) {
            return Variant(DispatchPtr(std::make_shared<Presentations>(session_)));
        });
        // quit() drops the connection, so this object still exists afterwards, but a later Open
        // through it fails.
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
    return std::make_shared<Application>(std::move(session));
}

}  // namespace vistrello::impress
