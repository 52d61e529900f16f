// The module's entry point: the class behind "PowerPoint.Application", and the show's word
// for the screen copy.

#include <com/sun/star/lang/DisposedException.hpp>

#include "ImpressModule.h"
#include "OfficeProcess.h"
#include "OfficeStartAhead.h"
#include "PowerPointObjects.h"
#include "SlideShow.h"
#include "UnoCall.h"

namespace vistrello::impress {

namespace {

// The class behind "PowerPoint.Application": one private office for the process, and
// the word of the show that runs in it.
class ImpressServerModule : public ImpressModule {
public:
    // Never starts an office: attach() only reaches the one the profile's record names, and ends
    // it if it does not answer. Every failure, thrown or not, becomes MK_E_UNAVAILABLE, with
    // `object` left as it was.
    HRESULT GetActiveObject(DispatchPtr& object) override {
        // Comes before session(), as the thread that starts an office ahead uses the same session.
        ahead_.take();
        try {
            if (!session()->office->attach()) return MK_E_UNAVAILABLE;
            object = makeApplication(session_);
            return S_OK;
        } catch (...) {
            return MK_E_UNAVAILABLE;
        }
    }

    // start() ends an office still on the profile before it makes a new one. A failure comes back
    // as CO_E_SERVER_EXEC_FAILURE with its text in `why`; no exception of start() gets through.
    HRESULT CreateInstance(DispatchPtr& object, std::string& why) override {
        ahead_.take();
        try {
            session()->office->start();
            object = makeApplication(session_);
            return S_OK;
        } catch (const css::lang::DisposedException&) {
            // DisposedException is itself a UNO Exception, so it has to be caught first: the
            // handler below would word it as a failed start.
            why = unoFailure(std::current_exception()).what();
        } catch (const css::uno::Exception& error) {
            why = "LibreOffice failed to start: " + toStdString(error.Message);
        } catch (...) {
            why = unoFailure(std::current_exception()).what();
        }
        return CO_E_SERVER_EXEC_FAILURE;
    }

    void waitUntilSlidePainted() override {
        onShow([](SlideShow& show) { show.waitUntilPainted(); });
    }

    // Gives 0 when there is no show to ask, since onShow then skips the action.
    unsigned long waitUntilShowCovers(const ScreenRect& area) override {
        unsigned long window = 0;
        onShow([&](SlideShow& show) { window = show.waitUntilCovers(area); });
        return window;
    }

    void confirmSlideShown() override {
        onShow([](SlideShow& show) { show.confirmShown(); });
    }

    void releaseScreen() override {
        onShow([](SlideShow& show) { show.stepBack(); });
    }

    // The order matters: session_ is not looked at while the start ahead runs, as its thread may
    // be making it.
    bool isShowProgram(long processId) override {
        return !ahead_.running() && session_ &&
               session_->office->owns(static_cast<pid_t>(processId));
    }

    void giveUpWhen(std::function<bool()> asked) override {
        session()->office->giveUpWhen(std::move(asked));
    }

    void startAhead() override { ahead_.begin(); }
    // Only stored here, like the sandbox below: session() reads both once, when it makes the
    // OfficeProcess, so a later call changes nothing for that process.
    void useProfileFolder(const std::string& folder) override { profileFolder_ = folder; }
    void confineOffice(const OfficeSandbox& sandbox) override { sandbox_ = sandbox; }
    // Kept twice: in layout_ for a session still to be made, and in the one that exists.
    void layOutEachShow(ShowLayout* layout) override {
        layout_ = layout;
        if (session_) session_->layout = layout;
    }
    void notNeeded() override { ahead_.notNeeded(); }
    std::optional<std::string> dataLimitReached() override {
        return session_ && !ahead_.running() ? session_->office->dataLimitReached() : std::nullopt;
    }

private:
    std::shared_ptr<ImpressSession> session() {
        if (!session_)
            session_ = std::make_shared<ImpressSession>(ImpressSession{
                std::make_shared<OfficeProcess>(profileFolder_, sandbox_), {}, {}, layout_});
        return session_;
    }

    // The office's failures reach the job as ours.
    template <class Action>
    void onShow(Action action) {
        // The lock keeps the show alive for the whole action. With no session, a start ahead under
        // way or the show gone, the action is silently skipped.
        const auto show = session_ && !ahead_.running() ? session_->show.lock() : nullptr;
        if (!show) return;
        try {
            action(*show);
        } catch (...) {
            throw unoFailure(std::current_exception());
        }
    }

    std::string profileFolder_;  // empty: a slot of the user's
    ShowLayout* layout_ = nullptr;
    // Off the network unless confined further.
    std::optional<OfficeSandbox> sandbox_ = OfficeSandbox{};
    std::shared_ptr<ImpressSession> session_;
    // Goes before the session, which its thread uses.
    OfficeStartAhead ahead_{[this] { return session()->office; }};
};

}  // namespace

}  // namespace vistrello::impress

// C linkage keeps the symbol's name unmangled, so it can be looked up by that name in the loaded
// module. The caller owns the object returned.
extern "C" __attribute__((visibility("default"))) vistrello::ImpressModule*
vistrelloCreateImpressModule() {
    return new vistrello::impress::ImpressServerModule();
}
