#include "ConverterMain.h"

#include <signal.h>
#include <sys/statvfs.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "Channel.h"
#include "DeckJob.h"
#include "PictureShape.h"
#include "PrivateScreen.h"
#include "SoundServer.h"

namespace vistrello::convert {

namespace {

std::atomic<bool> stopping = false;

const Failure kScreenLost{FailureKind::ShowLost,
                          "its screen was lost: the X server it was shown on ended"};
const Failure kScreenFrozen{FailureKind::ShowLost,
                            "its screen was lost: the X server it was shown on stopped answering"};

// A picture is told from the thread that wrote it: one message at a time.
void say(const FromConverter& message) {
    static std::mutex saying;
    const std::lock_guard lock(saying);
    std::cout << encode(message) << std::flush;
}

// A screen of the deck's size, and the office on it: the same as the last deck's when the
// size is the same, else made anew.
class Screen {
public:
    Screen(const ConverterFolder& folder, bool inContainer)
        : folder_(folder), inContainer_(inContainer) {}
    // Likewise the office's memory bound: its limit is set as it starts.
    // A screen whose X server ended is made anew.
    ConverterServices& forDeck(const DeckOptions& options) {
        const PixelSize size = screenFor({options.width, options.height});
        // A video's sound is played into a server of our own, which the office is told of as
        // it starts.
        const bool sound = !options.video.empty() && !options.mute;
        // One that ended is started again, and the office that was told of it with it.
        if (sound_ && !sound_->running()) sound_.reset();
        if (!screen_ || !screen_->running() || screen_->width() != size.width ||
            screen_->height() != size.height || memory_ != options.memory || (sound && !sound_)) {
            end();
            try {
                if (sound && !sound_) sound_.emplace(folder_.path(), inContainer_);
                screen_.emplace(size.width, size.height, folder_.path());
                memory_ = options.memory;
                services_ = makeConverterServices(
                    *screen_, folder_, static_cast<unsigned long long>(memory_) << 20, inContainer_,
                    sound_ ? sound_->address() : std::string());
                // Stopped, the office gives up within a moment, also inside a long load; and
                // so it does when it shows a dialog, which nobody would answer.
                services_->show->giveUpWhen([this] { return stopping.load() || dialogSeen(); });
            } catch (...) {
                end();
                throw;
            }
        }
        services_->layout->ask({options.width, options.height});
        return *services_;
    }
    ~Screen() { end(); }

    // Whether the screen of the last deck is still there (none yet counts as there).
    bool running() { return !screen_ || screen_->running(); }

    // The dialog that ended the last deck's office, if one did; asked once a deck is done.
    std::optional<std::string> takeDialog() { return std::exchange(dialog_, std::nullopt); }

    // Why the last deck's office ended or froze, when it was for its memory bound: that
    // office is ended, and the next deck gets a new one.
    std::optional<std::string> takeDataLimit() {
        if (!services_ || !services_->office) return std::nullopt;
        auto why = services_->office->dataLimitReached();
        if (why) {
            services_.reset();
            screen_.reset();
        }
        return why;
    }

private:
    // The office goes before the screen it shows on; what it can no longer do is no matter.
    void end() {
        if (services_) try {
                services_->show->giveUpWhen({});
            } catch (const std::exception&) {
            }
        services_.reset();
        screen_.reset();
    }

    // Asked by one call's watchdog at a time. A message the loader answers goes within a
    // moment; a dialog that stays is one nobody answers.
    bool dialogSeen() {
        if (dialog_ || !screen_) return dialog_.has_value();
        const auto shown = screen_->dialogShown();
        const auto now = std::chrono::steady_clock::now();
        if (!shown) {
            dialogSince_.reset();
        } else if (!dialogSince_) {
            dialogSince_ = now;
        } else if (now - *dialogSince_ >= kDialogAnswered) {
            dialog_ = shown;
        }
        return dialog_.has_value();
    }

    static constexpr auto kDialogAnswered = std::chrono::seconds(2);

    const ConverterFolder& folder_;
    const bool inContainer_;
    int memory_ = 0;
    std::optional<std::string> dialog_;
    std::optional<std::chrono::steady_clock::time_point> dialogSince_;
    std::optional<SoundServer> sound_;
    std::optional<PrivateScreen> screen_;
    std::unique_ptr<ConverterServices> services_;
};

// Whether the file system of `folder` is full: too little left for an office's profile.
bool noSpaceIn(const std::string& folder) {
    struct statvfs system {};
    return ::statvfs(folder.c_str(), &system) == 0 &&
           static_cast<unsigned long long>(system.f_bavail) * system.f_frsize < (4ULL << 20);
}

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int runConverter(const std::string& made, bool inContainer) {
    // Ctrl-C reaches the whole terminal's group: the program decides, and tells us with
    // SIGTERM.
    std::signal(SIGINT, SIG_IGN);
    struct sigaction term {};
    term.sa_handler = [](int) { stopping = true; };
    sigaction(SIGTERM, &term, nullptr);
    // Without a session bus, what the office loads would start one of its own on our screen,
    // and it would outlive the screen: nothing it does needs one.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    // Its folder goes when it ends, also when the program that made it is gone; its screen's
    // files are in it, so that they go too when that screen is lost.
    const ConverterFolder folder(made);
    PrivateScreen::onLost([](bool frozen) { say(Fatal{frozen ? kScreenFrozen : kScreenLost}); });
    Screen screen(folder, inContainer);
    say(Ready{});
    std::string line;
    while (!stopping && std::getline(std::cin, line)) {
        const auto handed = std::chrono::steady_clock::now();
        ConvertDeck job;
        try {
            job = std::get<ConvertDeck>(decodeToConverter(line));
        } catch (const EChannel& error) {
            say(Fatal{
                {FailureKind::Failed,
                 std::string("the converter was sent a message it cannot read: ") + error.what()}});
            return 1;
        }
        ConverterServices* services = nullptr;
        try {
            services = &screen.forDeck(job.options);
        } catch (const Exception& error) {
            // The screen or the office could not be had: the program tells the deck.
            say(Fatal{{error.kind(), error.reason()}});
            return 1;
        } catch (const std::exception& error) {
            say(Fatal{{FailureKind::OfficeUnavailable, error.what()}});
            return 1;
        }
        DeckOutcome outcome = convertDeck(
            *services, job,
            {[&](const DeckOutcome& counted, const std::string& hidden) {
                 std::string warnings;
                 for (const auto& warning : counted.warnings)
                     warnings += (warnings.empty() ? "" : "\n") + warning;
                 say(Counted{counted.slides, counted.links, since(handed), hidden, warnings});
             },
             [&](Pictured picture) {
                 picture.at = since(handed);
                 say(picture);
             },
             [](const Recorded& video) { say(video); }, [](const Recording& video) { say(video); }},
            folder);
        if (stopping) break;
        if (const auto dialog = screen.takeDialog())
            // An office that cannot write its profile says so in a dialog: not the deck's fault.
            outcome.failure =
                noSpaceIn(folder.path())
                    ? Failure{FailureKind::OfficeUnavailable,
                              "its office could not write its profile in the cache folder: no "
                              "space left on device"}
                    : Failure{FailureKind::Damaged,
                              "LibreOffice showed a dialog for it (\u201c" + *dialog +
                                  "\u201d), which nobody answers: its office was ended"};
        else if (outcome.failure && (outcome.failure->kind == FailureKind::OfficeDied ||
                                     outcome.failure->kind == FailureKind::OfficeFrozen))
            if (const auto limit = screen.takeDataLimit())
                outcome.failure = Failure{FailureKind::LimitReached, *limit};
        // Its office may meet the end of the screen before we do, and fail otherwise.
        const bool lost = !screen.running();
        if (lost && outcome.failure) outcome.failure = kScreenLost;
        say(Ended{outcome.failure.has_value(), outcome.failure.value_or(Failure{}), since(handed),
                  lost, outcome.times});
        // Nothing of X can be closed cleanly once its server is gone: the program starts
        // another converter, and removes this one's folder.
        if (lost) std::_Exit(1);
    }
    return 0;
}

}  // namespace vistrello::convert
