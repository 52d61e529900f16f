#include "ShowWatch.h"

#include <condition_variable>
#include <cppuhelper/implbase1.hxx>
#include <mutex>

namespace vistrello::impress {

namespace css = com::sun::star;
using namespace std::chrono_literals;
using css::uno::Reference;
using rtl::OUString;

namespace {

// The screen counts as settled once it has held still this long, waited for at most so long.
constexpr auto kStill = 300ms;
constexpr auto kStillTimeout = 3s;

}  // namespace

// What the show reports: it has painted a slide fully ("animations ended", which comes
// with the final paint of each slide, after its last effect), and the begin and end of each
// node of its effects.
class ShowEvents : public cppu::WeakImplHelper1<css::presentation::XSlideShowListener> {
public:
    ShowMarks marks() {
        std::lock_guard lock(mutex_);
        return marks_;
    }

    void watch(const std::vector<ShowWatch::Node>& sequences,
               const std::vector<ShowWatch::Node>& groups) {
        std::lock_guard lock(mutex_);
        sequences_ = sequences;
        groups_ = groups;
    }

    bool waitFor(const std::function<bool(const ShowMarks&)>& reached,
                 std::chrono::milliseconds timeout, const ShowWatch::Gone& gone) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::unique_lock lock(mutex_);
        while (!reached(marks_)) {
            if (std::chrono::steady_clock::now() >= deadline || gone()) return false;
            changed_.wait_for(lock, 100ms);
        }
        return true;
    }

    void SAL_CALL slideAnimationsEnded() override {
        note([](ShowMarks& marks) {
            ++marks.paints;
            ++marks.paintedSince;
        });
    }
    // The nodes come as the same proxies as those of the page: no call back to the office.
    void SAL_CALL beginEvent(const Reference<css::animations::XAnimationNode>& node) override {
        note([&](ShowMarks& marks) {
            for (const auto& sequence : sequences_)
                if (node.get() == sequence.get()) ++marks.sequenceBegun;
        });
    }
    void SAL_CALL endEvent(const Reference<css::animations::XAnimationNode>& node) override {
        note([&](ShowMarks& marks) {
            for (const auto& group : groups_)
                if (node.get() == group.get()) ++marks.groupsEnded;
        });
    }
    void SAL_CALL paused() override {}
    void SAL_CALL resumed() override {}
    // A slide shown anew, also the same one, first ends the effects of the one before: the
    // ends that count come after this.
    void SAL_CALL slideTransitionStarted() override {
        note([](ShowMarks& marks) {
            ++marks.slidesBegun;
            marks.sequenceBegun = marks.groupsEnded = marks.paintedSince = 0;
            marks.begunAt = std::chrono::steady_clock::now();
        });
    }
    void SAL_CALL slideTransitionEnded() override {}
    void SAL_CALL slideEnded(sal_Bool) override {}
    void SAL_CALL hyperLinkClicked(const OUString&) override {}
    void SAL_CALL repeat(const Reference<css::animations::XAnimationNode>&, sal_Int32) override {}
    void SAL_CALL disposing(const css::lang::EventObject&) override {}

private:
    template <class Change>
    void note(Change change) {
        {
            std::lock_guard lock(mutex_);
            change(marks_);
        }
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    ShowMarks marks_;
    std::vector<ShowWatch::Node> sequences_;
    std::vector<ShowWatch::Node> groups_;
};

ShowWatch::ShowWatch() : events_(new ShowEvents) {}

ShowWatch::~ShowWatch() = default;

Reference<css::presentation::XSlideShowListener> ShowWatch::newListener() {
    events_ = new ShowEvents;
    return events_.get();
}

std::uint64_t ShowWatch::paints() const { return events_->marks().paints; }

bool ShowWatch::waitForPaint(std::uint64_t before, std::chrono::milliseconds timeout,
                             const Gone& gone) {
    return waitFor([before](const ShowMarks& marks) { return marks.paints > before; }, timeout,
                   gone);
}

void ShowWatch::watchEffects(const std::vector<Node>& sequences, const std::vector<Node>& groups) {
    events_->watch(sequences, groups);
}

ShowMarks ShowWatch::marks() const { return events_->marks(); }

bool ShowWatch::waitFor(const std::function<bool(const ShowMarks&)>& reached,
                        std::chrono::milliseconds timeout, const Gone& gone) {
    return events_->waitFor(reached, timeout, gone);
}

ScreenWatch::Picture ShowWatch::screenNow() { return screen_.picture(); }

bool ShowWatch::waitForNewStillScreen(const ScreenWatch::Picture& before) {
    return screen_.waitForNewStillPicture(before, kStill, kStillTimeout);
}

void ShowWatch::waitForStillScreen() { screen_.waitForStill(kStill, kStillTimeout); }

}  // namespace vistrello::impress
