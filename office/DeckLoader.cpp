#include "DeckLoader.h"

#include <algorithm>
#include <chrono>
#include <com/sun/star/accessibility/AccessibleRole.hpp>
#include <com/sun/star/accessibility/XAccessible.hpp>
#include <com/sun/star/accessibility/XAccessibleContext.hpp>
#include <com/sun/star/accessibility/XAccessibleText.hpp>
#include <com/sun/star/awt/Toolkit.hpp>
#include <com/sun/star/awt/XDialog2.hpp>
#include <com/sun/star/awt/XExtendedToolkit.hpp>
#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XEnumeration.hpp>
#include <com/sun/star/container/XEnumerationAccess.hpp>
#include <com/sun/star/document/BrokenPackageRequest.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XComponentLoader.hpp>
#include <com/sun/star/presentation/XPresentation2.hpp>
#include <com/sun/star/presentation/XPresentationSupplier.hpp>
#include <com/sun/star/task/ErrorCodeRequest.hpp>
#include <com/sun/star/task/XInteractionAbort.hpp>
#include <com/sun/star/task/XInteractionApprove.hpp>
#include <com/sun/star/task/XInteractionDisapprove.hpp>
#include <com/sun/star/task/XInteractionHandler.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <condition_variable>
#include <cppuhelper/implbase1.hxx>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <osl/file.hxx>
#include <rtl/ref.hxx>
#include <thread>
#include <type_traits>
#include <vector>

#include "DeckFile.h"
#include "DeckKind.h"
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

EAutomationError cannotOpen(const std::string& path, const Refusal& why) {
    return EAutomationError("LibreOffice cannot open " + path + ": " + why.text, why.kind,
                            why.text);
}

// The office's error codes: a warning flag, and a class of what went wrong.
constexpr std::uint32_t kWarningFlag = 0x80000000u;
constexpr int kClassShift = 8, kClassMask = 0x1F;
constexpr int kReadClass = 11, kVersionClass = 14, kFormatClass = 15;

// Answers the office's questions as its headless export does: a warning or an error the
// office offers to go on past (an old version of a format, a part it could not read), or a
// repair it can make, is approved and noted, and the deck goes on; anything else is given
// up, never asked of anyone, and remembered to explain the failure.
class LoadingInteractionHandler : public cppu::WeakImplHelper1<css::task::XInteractionHandler> {
public:
    void SAL_CALL handle(const Reference<css::task::XInteractionRequest>& request) override {
        const Any asked = request->getRequest();
        const auto continuations = request->getContinuations();
        css::task::ErrorCodeRequest code;
        css::document::BrokenPackageRequest broken;
        if (asked >>= code) {
            if (approve(continuations)) return note(warningText(code));
        } else if (asked >>= broken) {
            if (approve(continuations))
                return note("it is damaged: LibreOffice repaired what it could read");
        }
        {
            std::lock_guard lock(mutex_);
            if (reason_.text.empty()) reason_ = explain(toStdString(asked.getValueTypeName()));
        }
        for (const auto& continuation : continuations)
            if (Reference<css::task::XInteractionAbort> abort(continuation, UNO_QUERY); abort.is())
                return abort->select();
        for (const auto& continuation : continuations)
            if (Reference<css::task::XInteractionDisapprove> no(continuation, UNO_QUERY); no.is())
                return no->select();
        approve(continuations);
    }

    Refusal reason() {
        std::lock_guard lock(mutex_);
        return reason_;
    }
    std::vector<std::string> warnings() {
        std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    static bool approve(const Sequence<Reference<css::task::XInteractionContinuation>>& choices) {
        for (const auto& continuation : choices)
            if (Reference<css::task::XInteractionApprove> ok(continuation, UNO_QUERY); ok.is()) {
                ok->select();
                return true;
            }
        return false;
    }

    void note(const std::string& warning) {
        std::lock_guard lock(mutex_);
        if (std::find(warnings_.begin(), warnings_.end(), warning) == warnings_.end())
            warnings_.push_back(warning);
    }

    static std::string warningText(const css::task::ErrorCodeRequest& request) {
        const auto value = static_cast<std::uint32_t>(request.ErrCode);
        char code[16];
        std::snprintf(code, sizeof code, "%X", value & ~kWarningFlag);
        const int kind = static_cast<int>(value >> kClassShift) & kClassMask;
        const std::string what =
            kind == kVersionClass
                ? "it is in a version of its format that LibreOffice reads in part"
            : kind == kReadClass || kind == kFormatClass
                ? "LibreOffice found errors in it and read what it could"
                : "LibreOffice warned while loading it";
        return what + " (LibreOffice's " + (value & kWarningFlag ? "warning " : "error ") + code +
               (request.Message.isEmpty() ? "" : ": " + toStdString(request.Message)) +
               "): some of it may be missing or shown otherwise";
    }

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
    std::vector<std::string> warnings_;
};

// What the office shows on its own while it loads: a message of a fault it read past (a
// part of the package it could not read), which its headless export never shows and no
// interaction handler is asked. Each is read, answered with its first button as that
// export's silence is, and noted; a dialog that is no message is left to the screen's watch.
class LoadMessages {
public:
    explicit LoadMessages(OfficeProcess& office) : office_(office), thread_([this] { watch(); }) {}
    ~LoadMessages() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    LoadMessages(const LoadMessages&) = delete;
    LoadMessages& operator=(const LoadMessages&) = delete;

    std::vector<std::string> texts() {
        std::lock_guard lock(mutex_);
        return texts_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kBetweenLooks, [this] { return done_; })) {
            lock.unlock();
            try {
                answerOne();
            } catch (const std::exception&) {
                // An office that cannot say fails its load as well, and says why there.
            } catch (const css::uno::Exception&) {
            }
            lock.lock();
        }
    }

    void answerOne() {
        // The office has no other list of its top windows than this old one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const auto text = office_.call(kMessage, [this]() -> std::optional<std::string> {
            Reference<css::awt::XExtendedToolkit> toolkit(
                css::awt::Toolkit::create(office_.context()), UNO_QUERY_THROW);
            for (sal_Int32 i = 0, count = toolkit->getTopWindowCount(); i < count; ++i) {
                const Reference<css::awt::XTopWindow> window = toolkit->getTopWindow(i);
                const Reference<css::accessibility::XAccessible> seen(window, UNO_QUERY);
                const Reference<css::awt::XDialog2> dialog(window, UNO_QUERY);
                const auto context = seen.is() ? seen->getAccessibleContext() : nullptr;
                if (!dialog.is() || !context.is() ||
                    context->getAccessibleRole() != css::accessibility::AccessibleRole::ALERT)
                    continue;
                std::string said;
                textOf(context, said, 0);
                dialog->endDialog(kOk);
                return said;
            }
            return std::nullopt;
        });
#pragma GCC diagnostic pop
        if (!text) return;
        std::lock_guard lock(mutex_);
        texts_.push_back("LibreOffice said while loading it: " + *text);
    }

    // The message's words, its buttons' left out, on one line.
    static void textOf(const Reference<css::accessibility::XAccessibleContext>& context,
                       std::string& said, int depth) {
        if (!context.is() || depth > kDeepest) return;
        const Reference<css::accessibility::XAccessibleText> text(context, UNO_QUERY);
        if (text.is() &&
            context->getAccessibleRole() != css::accessibility::AccessibleRole::PUSH_BUTTON) {
            for (char c : toStdString(text->getText())) {
                const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
                if (!space)
                    said += c;
                else if (!said.empty() && said.back() != ' ')
                    said += ' ';
            }
        }
        // The count's type grew from 32 to 64 bits with the office's versions.
        const auto count = context->getAccessibleChildCount();
        for (std::remove_const_t<decltype(count)> i = 0;
             i < std::min<decltype(i)>(count, kMostChildren); ++i)
            if (const auto child = context->getAccessibleChild(i); child.is())
                textOf(child->getAccessibleContext(), said, depth + 1);
        while (depth == 0 && !said.empty() && said.back() == ' ') said.pop_back();
    }

    static constexpr sal_Int16 kOk = 1;
    static constexpr int kDeepest = 6;
    static constexpr int kMostChildren = 32;
    static constexpr auto kBetweenLooks = 100ms;
    // As long as a load: the office answers once its load lets it, and a large deck's load
    // may hold it that long.
    static constexpr OfficeStep kMessage{"answering a message shown while loading", kLoad.limit};

    OfficeProcess& office_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<std::string> texts_;
    std::thread thread_;
};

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

LoadedDeck loadDeck(OfficeProcess& office, const std::string& path) {
    if (const auto problem = checkDeckFile(path))
        throw EAutomationError("Cannot open " + path + ": " + problem->reason(),
                               FailureKind::DeckMissing, problem->reason());
    std::error_code error;
    if (std::filesystem::file_size(path, error) == 0)
        throw EAutomationError("Cannot open " + path + ": the file is empty", FailureKind::Damaged,
                               "the file is empty");
    const DeckKind* kind = kindOfFile(path);
    if (!kind) {
        const auto why = whyNoKind(path);
        throw EAutomationError("Cannot open " + path + ": " + why.reason, why.kind, why.reason);
    }
    // The office takes a URL, which a name relative to our folder is not.
    const std::string absolute = std::filesystem::absolute(path, error).lexically_normal();
    OUString url;
    if (error ||
        osl::FileBase::getFileURLFromSystemPath(toOUString(absolute), url) != osl::FileBase::E_None)
        throw EAutomationError("Cannot open " + path + ": not a valid file name",
                               FailureKind::DeckMissing, "not a valid file name");

    const auto desktop = office.desktop();
    office.call(kLeftovers, [&] { closeLeftovers(desktop); });

    rtl::Reference<LoadingInteractionHandler> handler = new LoadingInteractionHandler;
    std::vector<css::beans::PropertyValue> arguments{
        // Never changed, and a stale lock file must not stop the load.
        property("ReadOnly", Any(true)), property("Hidden", Any(false)),
        property("MacroExecutionMode", Any(css::document::MacroExecMode::NEVER_EXECUTE)),
        property("UpdateDocMode", Any(css::document::UpdateDocMode::NO_UPDATE)),
        property("InteractionHandler",
                 Any(Reference<css::task::XInteractionHandler>(handler.get())))};
    // The filter follows the content, whatever the name says: the editable kind's, as the
    // show file filters LibreOffice picks start a show of their own that never paints.
    arguments.push_back(property("FilterName", Any(toOUString(std::string(kind->filter)))));

    Reference<css::lang::XComponent> document;
    std::vector<std::string> messages;
    try {
        LoadMessages shown(office);
        const struct Told {
            LoadMessages& shown;
            std::vector<std::string>& into;
            ~Told() { into = shown.texts(); }
        } told{shown, messages};
        document = office.call(kLoad, [&] {
            Reference<css::frame::XComponentLoader> loader(desktop, UNO_QUERY_THROW);
            return loader->loadComponentFromURL(
                url, "_blank", 0,
                Sequence<css::beans::PropertyValue>(arguments.data(),
                                                    static_cast<sal_Int32>(arguments.size())));
        });
    } catch (const css::uno::Exception& failure) {
        const Refusal why = handler->reason();
        if (why.text.empty() && !messages.empty())
            throw cannotOpen(path, {FailureKind::Damaged, messages.back()});
        throw cannotOpen(path, why.text.empty()
                                   ? Refusal{FailureKind::Damaged, toStdString(failure.Message)}
                                   : why);
    }
    if (!document.is()) {
        const Refusal why = handler->reason();
        if (why.text.empty() && !messages.empty())
            throw cannotOpen(path, {FailureKind::Damaged, messages.back()});
        throw cannotOpen(path, why.text.empty()
                                   ? Refusal{FailureKind::NotPresentation,
                                             "it is not a presentation LibreOffice can read"}
                                   : why);
    }
    if (!office.call(kCheck, [&] {
            return Reference<css::presentation::XPresentationSupplier>(document, UNO_QUERY).is();
        })) {
        office.call(kCheck, [&] {
            Reference<css::util::XCloseable>(document, UNO_QUERY_THROW)->close(true);
        });
        throw cannotOpen(path, {FailureKind::NotPresentation, "it is not a presentation"});
    }
    std::vector<std::string> warnings = handler->warnings();
    warnings.insert(warnings.end(), messages.begin(), messages.end());
    return {document, warnings};
}

}  // namespace vistrello::impress
