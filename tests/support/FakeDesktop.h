#pragma once

#include <QColor>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Clipboard.h"
#include "FakePowerPoint.h"
#include "JobDialogs.h"
#include "JobWindow.h"
#include "ScreenSource.h"
#include "ShowSync.h"
#include "Wait.h"

namespace vistrello::testing {

// A screen of one colour per capture, taken in turn from `colours`.
class FakeScreen : public ScreenSource {
public:
    FakeScreen(std::shared_ptr<CallLog> log, QSize size, std::vector<QColor> colours)
        : log_(std::move(log)), size_(size), colours_(std::move(colours)) {}
    QSize primaryScreenSize() override { return size_; }
    void copyScreen(QImage& surface) override;
    // Sizes the screen takes after each copy, as when the user changes the resolution.
    std::vector<QSize> nextSizes;

private:
    std::shared_ptr<CallLog> log_;
    QSize size_;
    std::vector<QColor> colours_;
    std::size_t next_ = 0;
};

// A show that says at once that its slide is painted, until it "dies" at a given copy.
class FakeShowSync : public ShowSync {
public:
    void waitUntilSlidePainted() override {}
    void confirmSlideShown() override {
        if (++copies == diesAtCopy) throw Exception("LibreOffice stopped answering");
    }
    bool isShowProgram(long) override { return false; }
    int copies = 0;
    int diesAtCopy = 0;  // 0: never
};

class FakeClipboard : public SystemClipboard {
public:
    void empty() override {
        ++emptied;
        content = QImage();
    }
    void putImage(const QImage& image) override { content = image; }
    QImage image() override { return content; }

    QImage content;
    int emptied = 0;
};

class FakeDialogs : public JobDialogs {
public:
    std::optional<std::string> choosePresentation() override { return chosen; }
    bool confirmOverwrite(const std::string& message) override {
        questions.push_back(message);
        return overwrite;
    }

    std::optional<std::string> chosen;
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
