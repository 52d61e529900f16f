#include "Clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include <unistd.h>

#include "X11Windows.h"

namespace vistrello {

namespace {

class QtClipboard : public SystemClipboard {
public:
    void empty() override { QGuiApplication::clipboard()->clear(); }
    void putImage(const QImage& image) override {
        // Qt stamps its claim with the time of the last event it has read: after another
        // program's later claim, the X server ignores ours until Qt has read of that one.
        if (display_ && !ownsContent())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QGuiApplication::clipboard()->setImage(image);
    }
    QImage image() override { return QGuiApplication::clipboard()->image(); }
    // Asked of the X server: Qt learns of a new owner only when its event loop runs.
    bool ownsContent() override {
        if (!display_) display_ = openDisplay();
        return display_ && selectionOwner(display_.get(), "CLIPBOARD") == ::getpid();
    }

private:
    DisplayPtr display_;  // asked once a slide
};

}  // namespace

std::unique_ptr<SystemClipboard> systemClipboard() { return std::make_unique<QtClipboard>(); }

// X11 has no clipboard lock to take, so opening cannot fail here.
void TClipboard::Open() {
    if (openRefCount_++ == 0) emptied_ = false;
}

void TClipboard::Close() {
    if (openRefCount_ > 0) --openRefCount_;
}

void TClipboard::setBitmap(const QImage& bitmap) {
    Open();
    if (!emptied_) {
        system_.empty();
        emptied_ = true;
    }
    system_.putImage(bitmap);
    Close();
}

QImage TClipboard::bitmap() {
    Open();
    QImage image = system_.image();
    Close();
    return image;
}

bool TClipboard::holdsOurBitmap() { return system_.ownsContent(); }

}  // namespace vistrello
