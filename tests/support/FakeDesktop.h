#pragma once

#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clipboard.h"
#include "FakePowerPoint.h"
#include "InputGrab.h"
#include "JobDialogs.h"
#include "JobWindow.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "StartAhead.h"
#include "Wait.h"

namespace vistrello::testing {

// A screen of one colour per capture, taken in turn from `colours`.
class FakeScreen : public ScreenSource {
public:
    FakeScreen(std::shared_ptr<CallLog> log, QSize size, std::vector<QColor> colours)
        : log_(std::move(log)),
          monitor_{0, 0, size.width(), size.height()},
          colours_(std::move(colours)) {}
    ScreenRect primaryMonitor() override { return monitor_; }
    void copyScreen(const ScreenRect& area, unsigned long showWindow, QImage& surface) override;
    // Sizes the screen takes after each copy, as when the user changes the resolution.
    std::vector<QSize> nextSizes;
    int failsAtCopy = 0;  // 0: never
    unsigned long copiedWindow = 0;

private:
    std::shared_ptr<CallLog> log_;
    ScreenRect monitor_;
    std::vector<QColor> colours_;
    std::size_t next_ = 0;
};

// A show that says at once that its slide is painted and covers the monitor, until it
// "dies" or leaves the monitor at a given copy.
class FakeShowSync : public ShowSync {
public:
    void waitUntilSlidePainted() override {
        if (log) log->calls.push_back("slide painted");
    }
    std::shared_ptr<CallLog> log;  // when the order of the show's word matters
    unsigned long waitUntilShowCovers(const ScreenRect& area) override {
        covered.push_back(area);
        if (static_cast<int>(covered.size()) == movesAwayAtCopy)
            throw Exception("The screen changed during the show", FailureKind::ShowLost);
        return kShowWindow;
    }
    void confirmSlideShown() override {
        if (++copies == diesAtCopy)
            throw Exception("LibreOffice stopped answering", FailureKind::OfficeDied);
        if (afterCopy) afterCopy(copies);
    }
    std::function<void(int copy)> afterCopy;
    void releaseScreen() override { ++released; }
    bool isShowProgram(long) override { return false; }
    void giveUpWhen(std::function<bool()> asked) override { giveUp = std::move(asked); }
    static constexpr unsigned long kShowWindow = 0x4200007;
    std::function<bool()> giveUp;
    int copies = 0;
    int diesAtCopy = 0;       // 0: never
    int movesAwayAtCopy = 0;  // 0: never
    std::vector<ScreenRect> covered;
    int released = 0;
};

class FakeInputGrab : public InputGrab {
public:
    explicit FakeInputGrab(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    void grab() override {
        if (refused) throw Exception("Cannot keep keys and clicks away from the slide show");
        log_->calls.push_back("grab input");
        held = true;
    }
    bool stopAsked() override { return held && escaped; }
    void release() override {
        if (held) log_->calls.push_back("release input");
        held = false;
        escaped = false;
    }
    bool escaped = false;  // the Escape key, once held
    bool refused = false;
    bool held = false;

private:
    std::shared_ptr<CallLog> log_;
};

class FakeClipboard : public SystemClipboard {
public:
    void empty() override {
        ++emptied;
        content = QImage();
    }
    void putImage(const QImage& image) override {
        content = image;
        owned = true;
        if (++puts == takenAtPut) {
            // Another program puts a picture of its own.
            content = QImage(4, 4, QImage::Format_RGB32);
            content.fill(Qt::magenta);
            owned = false;
        }
    }
    QImage image() override { return content; }
    bool ownsContent() override { return owned; }

    QImage content;
    bool owned = false;
    int emptied = 0;
    int puts = 0;
    int takenAtPut = 0;  // another program takes the clipboard right after this put; 0: never
};

// What was asked of the presentation program's start ahead, and whether the dialog had been
// shown by then.
class FakeStartAhead : public StartAhead {
public:
    explicit FakeStartAhead(const int& dialogsShown) : dialogsShown_(dialogsShown) {}
    void startAhead() override {
        calls.push_back("start ahead with " + std::to_string(dialogsShown_) + " dialogs shown");
    }
    void notNeeded() override { calls.push_back("not needed"); }

    std::vector<std::string> calls;

private:
    const int& dialogsShown_;
};

class FakeDialogs : public JobDialogs {
public:
    std::optional<std::string> choosePresentation() override {
        ++shown;
        return chosen;
    }
    bool confirmOverwrite(const std::string& message) override {
        questions.push_back(message);
        return overwrite;
    }

    std::optional<std::string> chosen;
    int shown = 0;
    bool overwrite = true;
    std::vector<std::string> questions;
};

class FakeWindow : public JobWindow {
public:
    explicit FakeWindow(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}
    std::string prefix() const override { return prefixText; }
    void hideWindow() override {
        log("hide window");
        visible = false;
    }
    void showWindow() override {
        log("show window");
        visible = true;
    }
    void processMessages() override { log("process messages"); }
    void showPresentationPath(const std::string& path) override { Label7 = path; }
    void showVersion(const std::string& version) override { Label1 = version; }
    void showSlideCount(const std::string& count) override { Label2 = count; }

    std::string prefixText = "Image_";
    bool visible = true;
    std::string Label1, Label2, Label7;

private:
    void log(const std::string& entry) { log_->calls.push_back(entry); }
    std::shared_ptr<CallLog> log_;
};

// Waits that only leave a note in the log.
Wait recordingWait(std::shared_ptr<CallLog> log);

// A fresh folder under the system's temporary folder, removed with the object.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);

}  // namespace vistrello::testing
