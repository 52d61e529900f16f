/*
 * Opens a presentation in a running office and turns whatever goes wrong into an error with a kind
 * and a plain reason. The file is checked before the office is asked for anything; then leftovers
 * are closed, the deck is loaded, and the result is checked to be a presentation. Work in the
 * office goes through office.call as a named step with a time of its own. An interaction handler
 * passed with the load answers the office's questions and keeps the first one, which explains a
 * failure better than the load's own result.
 */
#include "DeckLoader.h"

#include <chrono>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <cppuhelper/implbase1.hxx>
#include <filesystem>
#include <mutex>
#include <osl/file.hxx>
#include <rtl/ref.hxx>
#include <vector>

#include "DeckFile.h"
#include "OfficeProcess.h"

namespace vistrello::impress {

using namespace std::chrono_literals;
using css::uno::Any;
using css::uno::Reference;
using css::uno::Sequence;
using css::uno::UNO_QUERY;
using css::uno::UNO_QUERY_THROW;
using rtl::OUString;

namespace {

constexpr OfficeStep kLeftovers{"closing what an earlier job left open", kCallTimeout};
// A big deck on a busy machine takes long to load.
constexpr OfficeStep kLoad{"loading the presentation", 90s};
constexpr OfficeStep kCheck{"checking the loaded presentation", kCallTimeout};
constexpr OfficeStep kCloseUnshown{"closing a presentation it could not show", kCallTimeout};

css::beans::PropertyValue property(const char* name, Any value) {
    css::beans::PropertyValue result;
    result.Name = OUString::createFromAscii(name);
    result.Value = std::move(value);
    return result;
}

// Why the office would not load a deck.
struct Refusal {
    // An empty text means that nothing was asked, and it is the text that callers test: Failed
    // alone can also be the kind of a real refusal.
    FailureKind kind = FailureKind::Failed;
    std::string text;
};

// The reason is passed twice: within the full message, and alone for a caller that words its own.
EAutomationError cannotOpen(const std::string& path, const Refusal& why) {
    return EAutomationError("LibreOffice cannot open " + path + ": " + why.text, why.kind, why.text);
}

// Chooses Abort for every question the office would ask, so a load never waits on a
// dialog; remembers what was asked to explain the failure.
class AbortingInteractionHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
        {
            std::lock_guard lock(mutex_);
            // The first question decides, and later ones do not replace it. explain() never gives
            // an empty text, so the test holds for any type of request. The mutex allows the
            // question to arrive on one thread and be read on another.
            if (reason_.text.empty())
                reason_ = explain(toStdString(request->getRequest().getValueTypeName()));
        }
        // Never a dialog: give up where the office lets us, else say no, else take note.
        const auto continuations = request->getContinuations();
        // One loop for each kind of answer, because the order of preference is ours and not that
        // of the list: offered Approve and then Abort, a single loop would take Approve.
        for (const auto& continuation : continuations)
            if (Reference<css::task::XInteractionAbort> abort(continuation, UNO_QUERY);
                abort.is())
                return abort->select();
        for (const auto& continuation : continuations)
            if (Reference<css::task::XInteractionDisapprove> no(continuation, UNO_QUERY); no.is())
                return no->select();
        // Reached only when neither refusal is offered, as with a message that can just be
        // acknowledged. If this is missing too, the question is left without an answer.
        for (const auto& continuation : continuations)
            if (Reference<css::task::XInteractionApprove> ok(continuation, UNO_QUERY); ok.is())
                return ok->select();
    }

    Refusal reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }

private:
    static Refusal explain(const std::string& type) {
        // The request's type name is matched by a piece of it, so related types share a reason:
        // "DocumentPasswordRequest" contains "Password". The first match wins, so a new test has
        // to be placed with the ones above it in mind.
        if (type.find("Password") != std::string::npos)
            return {FailureKind::Password, "it is protected by a password"};
        if (type.find("Filter") != std::string::npos)
            return {FailureKind::NotPresentation,
                    "its format is not one LibreOffice Impress can read"};
        if (type.find("BrokenPackage") != std::string::npos)
            return {FailureKind::Damaged, "the file is damaged"};
        if (type.find("ErrorCodeRequest") != std::string::npos)
            return {FailureKind::Damaged,
                    "the file is damaged or is not a presentation LibreOffice Impress can read"};
        if (type.find("IOException") != std::string::npos)
            return {FailureKind::DeckMissing, "the file cannot be read"};
        // An unknown question keeps its type name in the text, the only clue to what the office
        // wanted.
        return {FailureKind::Failed, "LibreOffice refused it (" + type + ")"};
    }

    std::mutex mutex_;
    Refusal reason_;
};

// The filter of a show file's editable kind, or null for any other file.
const char* editableFilterOfShowFile(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    // Lower case, so that "Show.PPSX" is known as a show file too. The cast to unsigned char is
    // needed because tolower is undefined for the negative values a byte of a non-ASCII name may
    // have.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".pps") return "MS PowerPoint 97";
    if (extension == ".ppsx") return "Impress MS PowerPoint 2007 XML";
    // With null the office is given no filter and detects the format itself, as for ".pptx".
    return nullptr;
}

// The office is ours alone: whatever a failed job left open there goes first, so that only
// one show claims the screen.
void closeLeftovers(const Reference<css::frame::XDesktop2>& desktop) {
    Reference<css::container::XEnumeration> documents =
        desktop->getComponents()->createEnumeration();
    // The documents are gathered before any is closed, since closing one changes the set being
    // enumerated. Components that cannot be closed are passed over.
    std::vector<Reference<css::util::XCloseable>> open;
    while (documents->hasMoreElements()) {
        Reference<css::util::XCloseable> document(documents->nextElement(), UNO_QUERY);
        if (document.is()) open.push_back(document);
    }
    for (auto& document : open) {
        Reference<css::presentation::XPresentationSupplier> supplier(document, UNO_QUERY);
        // Caught for each document, so that one that will not end or close does not keep the
        // others open.
        try {
            if (supplier.is()) supplier->getPresentation()->end();
            // With true, whoever objects to the closing takes over the duty to close the document
            // later.
            document->close(true);
        } catch (const css::uno::Exception&) {
        }
    }
}

}  // namespace

void closeDeck(OfficeProcess& office, const Reference<css::lang::XComponent>& document) {
    try {
        office.call(kCloseUnshown, [&] {
            // A null document, or one that cannot be closed, gives an empty reference and nothing
            // is done, so a job whose load never finished may call this too.
            Reference<css::util::XCloseable> closeable(document, UNO_QUERY);
            if (closeable.is()) closeable->close(true);
        });
    } catch (...) {
        // An office that failed the show may fail this too; it has said why already.
    }
}

Reference<css::lang::XComponent> loadDeck(OfficeProcess& office, const std::string& path) {
    // Failures found before the office is involved say "Cannot open"; those that come from the
    // office say "LibreOffice cannot open".
    if (const auto problem = checkDeckFile(path))
        throw EAutomationError("Cannot open " + path + ": " + problem->reason(),
                               FailureKind::DeckMissing, problem->reason());
    std::error_code error;
    // If the size cannot be read, file_size returns the largest value and not 0, so only a file
    // that is really empty is refused here.
    if (std::filesystem::file_size(path, error) == 0)
        throw EAutomationError("Cannot open " + path + ": the file is empty", FailureKind::Damaged,
                               "the file is empty");
    // The office takes a URL, which a name relative to our folder is not.
    const std::string absolute = std::filesystem::absolute(path, error).lexically_normal();
    OUString url;
    if (error ||
        osl::FileBase::getFileURLFromSystemPath(toOUString(absolute), url) != osl::FileBase::E_None)
        throw EAutomationError("Cannot open " + path + ": not a valid file name",
                               FailureKind::DeckMissing, "not a valid file name");

    const auto desktop = office.desktop();
    // Before the load, or the new deck would be closed along with the old ones.
    office.call(kLeftovers, [&] { closeLeftovers(desktop); });

    // Held by its own class and not only as the interface given to the office, so that reason()
    // can still be asked after the load has failed.
    rtl::Reference<AbortingInteractionHandler> handler = new AbortingInteractionHandler;
    std::vector<css::beans::PropertyValue> arguments{
        // Never changed, and a stale lock file must not stop the load.
        property("ReadOnly", Any(true)), property("Hidden", Any(false)),
        property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
        property("InteractionHandler",
                 Any(Reference<css::task::XInteractionHandler>(handler.get())))};
    // The show file filters LibreOffice picks start a show of their own that never paints.
    if (const char* filter = editableFilterOfShowFile(path))
        arguments.push_back(property("FilterName", Any(OUString::createFromAscii(filter))));

    Reference<css::lang::XComponent> document;
    try {
        document = office.call(kLoad, [&] {
            // The query throws a UNO exception if the desktop cannot load, so that this ends in
            // the same kind of error as a failed load.
            Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
            return loader->loadComponentFromURL(
                url, "_blank", 0,
                Sequence<css::beans::PropertyValue>(arguments.data(),
                                                    static_cast<sal_Int32>(arguments.size())));
        });
    } catch (const css::uno::Exception& failure) {
        // The question asked during the load comes first: a deck with a password is reported as
        // Password, where the exception alone would make it Damaged. Only when nothing was asked
        // does the exception's message serve.
        const Refusal why = handler->reason();
        throw cannotOpen(path, why.text.empty() ? Refusal{FailureKind::Damaged,
                                                          toStdString(failure.Message)}
                                                : why);
    }
    // The office may also give back no document without throwing. The question again comes first,
    // and without one the file is taken to be no presentation.
    if (!document.is()) {
        const Refusal why = handler->reason();
        throw cannotOpen(path, why.text.empty()
                                   ? Refusal{FailureKind::NotPresentation,
                                             "it is not a presentation LibreOffice can read"}
                                   : why);
    }
    // A text document or a spreadsheet loads without any error, so success alone proves nothing;
    // only a document that can supply a presentation is accepted.
    if (!office.call(kCheck, [&] {
            return Reference<css::presentation::XPresentationSupplier>(document, UNO_QUERY).is();
        })) {
        // Closed before the error is thrown, as the caller never receives this document and could
        // not close it.
        office.call(kCheck, [&] {
            Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
        });
        throw cannotOpen(path, {FailureKind::NotPresentation, "it is not a presentation"});
    }
    return document;
}

}  // namespace vistrello::impress
