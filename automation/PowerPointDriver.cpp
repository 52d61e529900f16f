/*
 * Plays a chosen deck as a slide show by late-bound calls, each handle fetched from the one
 * before: application, presentations, presentation, slides, show window, view. One of the two
 * opening methods must succeed before the queries, the clicks or the closing calls, as these work
 * on the handles it stores. A `.ppt` deck is opened through a copy in its own folder, whose name
 * reaches the open call through the shared program state. Failed calls surface as `EOleSysError`.
 */
#include "PowerPointDriver.h"

#include <sstream>

#include "LateBound.h"
#include "OleError.h"

namespace vistrello {

namespace {

using namespace std::chrono_literals;

const std::u16string kProgId = u"PowerPoint.Application";

}  // namespace

// `poll_` can copy `wait_` because `wait_` is declared first and so already holds the moved-in
// function.
PowerPointDriver::PowerPointDriver(const ClassRegistry& registry, ProgramState& state,
                                   KeyboardInput& keyboard, Wait wait, Wait poll)
    : registry_(registry),
      state_(state),
      keyboard_(keyboard),
      wait_(std::move(wait)),
      poll_(poll ? std::move(poll) : wait_) {}

// A running program is preferred to a new one. Failures of that first attempt are ignored; the
// class is then looked up again so that a missing registration is thrown with its own code.
void PowerPointDriver::attachOrStart() {
    CLSID clsid;
    DispatchPtr object;
    if (!FAILED(registry_.CLSIDFromProgID(kProgId, clsid)) &&
        !FAILED(registry_.GetActiveObject(clsid, object)) && object) {
        PowerPointApp_ = Variant(object);
        return;
    }
    HRESULT result = registry_.CLSIDFromProgID(kProgId, clsid);
    if (FAILED(result)) throw EOleSysError(result);
    std::string why;
    result = registry_.CoCreateInstance(clsid, object, why);
    if (FAILED(result)) throw EOleSysError(result, why);
    PowerPointApp_ = Variant(object);
}

void PowerPointDriver::openShow(const std::string& chosenPath, ShowLabels& labels, bool everyStep) {
    open(chosenPath, labels, everyStep ? "ShowWithAnimation" : nullptr);
}

void PowerPointDriver::openPlayedShow(const std::string& chosenPath, ShowLabels& labels) {
    open(chosenPath, labels, "ShowAsPlayed");
}

// `mode`: the program's property that says how the show plays, set true; none for built slides.
void PowerPointDriver::open(const std::string& chosenPath, ShowLabels& labels, const char* mode) {
    // The lock is held from before the copy is written until "Open" has returned, or another job
    // could replace the file under the same name in between. Without a copy, `state_.ShowFileName`
    // is used as it stands, so it must be set before the call.
    ShowCopyLock copyLock;
    if (needsShowCopy(chosenPath)) copyLock = makeShowCopy(chosenPath, state_, poll_);
    attachOrStart();
    setProperty(PowerPointApp_, "Visible", Variant(true));
    labels.showVersion(variantToText(getProperty(PowerPointApp_, "Version")));
    if (mode) setProperty(PowerPointApp_, mode, Variant(true));
    presentations_ = getProperty(PowerPointApp_, "Presentations");
    try {
        presentation_ = callMethod(presentations_, "Open", {Variant(toWide(state_.ShowFileName))});
    } catch (const EOleSysError& error) {
        // The server knows only the file it was given; its texts are rewritten to name the deck
        // the user chose.
        const auto named = [&](const std::string& text) {
            return namingTheDeck(text, state_.ShowFileName, chosenPath);
        };
        // The kind travels as the `scode`, so the new error keeps it along with the original code.
        throw EOleSysError(error.errorCode(), named(error.what()), failureCode(error.kind()),
                           named(error.reason()));
    }
    // Loaded: another job may write its own copy now.
    copyLock.release();
    wait_(500ms);
    slides_ = getProperty(presentation_, "Slides");
    wait_(500ms);
    // Read once: `slideCount` answers from this value without calling the program.
    count_ = getProperty(slides_, "Count");
    labels.showSlideCount(variantToText(count_));
    showWindow_ = getProperty(presentation_, "SlideShowWindow");
    ShowView_ = getProperty(showWindow_, "View");
}

int PowerPointDriver::slideCount() const { return variantToInteger(count_); }

bool PowerPointDriver::slideHidden(int slide) {
    const Variant item = callMethod(slides_, "Item", {Variant(std::int32_t{slide})});
    return variantToInteger(getProperty(getProperty(item, "SlideShowTransition"), "Hidden")) != 0;
}

int PowerPointDriver::clickCount() {
    return variantToInteger(callMethod(ShowView_, "GetClickCount"));
}

int PowerPointDriver::showPosition() {
    return variantToInteger(getProperty(ShowView_, "CurrentShowPosition"));
}

std::chrono::milliseconds PowerPointDriver::sinceSlideBegan() {
    return std::chrono::milliseconds(
        variantToInteger(getProperty(ShowView_, "SlideElapsedMilliseconds")));
}

std::chrono::milliseconds PowerPointDriver::untilMovesOn() {
    return std::chrono::milliseconds(
        variantToInteger(getProperty(ShowView_, "MoveOnMilliseconds")));
}

// The argument is a 32-bit integer, so a longer click is capped: 3,000,000,000 ms goes out as
// 2,147,483,647.
std::chrono::milliseconds PowerPointDriver::expectedLength(std::chrono::milliseconds click) {
    return std::chrono::milliseconds(variantToInteger(callMethod(
        ShowView_, "ExpectedMilliseconds",
        {Variant(static_cast<std::int32_t>(std::min<long long>(click.count(), INT32_MAX)))})));
}

// The warnings arrive as one text with a warning per line; empty lines are dropped, so "a\n\nb"
// gives two.
std::vector<std::string> PowerPointDriver::loadWarnings() {
    std::vector<std::string> warnings;
    std::istringstream lines(variantToText(getProperty(presentation_, "LoadWarnings")));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) warnings.push_back(line);
    return warnings;
}

void PowerPointDriver::restartShow() { callMethod(ShowView_, "First"); }

int PowerPointDriver::clickIndex() {
    return variantToInteger(callMethod(ShowView_, "GetClickIndex"));
}

// `bound` must fit in 32 bits of milliseconds, about 24 days.
ShowPause PowerPointDriver::waitWhilePlaying(std::chrono::milliseconds bound) {
    const auto pause = variantToInteger(callMethod(
        ShowView_, "WaitWhilePlaying", {Variant(static_cast<std::int32_t>(bound.count()))}));
    // Checked before the cast, so an answer such as 4 throws instead of becoming a `ShowPause`.
    if (pause < 0 || pause > 3)
        throw EOleSysError(E_UNEXPECTED, "The show gave no reason for its pause");
    return static_cast<ShowPause>(pause);
}

void PowerPointDriver::advance() { callMethod(ShowView_, "Next"); }

void PowerPointDriver::closePresentation() {
    callMethod(presentation_, "Close");
    releaseHandles();
}

// If a call here throws, the later steps are skipped and the handles stay set.
void PowerPointDriver::close() {
    callMethod(presentation_, "Close");
    keyboard_.pressEnter();
    callMethod(PowerPointApp_, "Quit");
    releaseHandles();
}

// `count_` is left alone, so `slideCount` still answers after closing.
void PowerPointDriver::releaseHandles() {
    PowerPointApp_ = Variant();
    ShowView_ = Variant();
    showWindow_ = Variant();
    slides_ = Variant();
    presentation_ = Variant();
    presentations_ = Variant();
}

}  // namespace vistrello
