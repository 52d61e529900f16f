#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include "Clipboard.h"
#include "KeyboardInput.h"
#include "ScreenSource.h"

namespace vistrello {
namespace {

// A window of one colour that counts the Enter presses and releases it receives.
class KeyCounter : public QWidget {
public:
    KeyCounter() {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(0x20, 0xc0, 0x40));
        setPalette(palette);
    }
    int presses = 0;
    int releases = 0;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return) ++presses;
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Return && !event->isAutoRepeat()) ++releases;
    }
};

// The key goes to the focused window only when the server names its owner as the show's
// program; here the window is this test's, so the answer decides.
TEST(XTestKeyboardTest, SendsOneEnterThatDoesNotRepeatOnlyToTheShowProgram) {
    for (const bool ours : {true, false}) {
        KeyCounter window;
        window.setGeometry(100, 100, 200, 120);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        long asked = 0;
        systemKeyboard([&](long processId) {
            asked = processId;
            return ours;
        })->pressEnter();
        // X11 repeats a key that is held: wait well past the repeat delay.
        QTest::qWait(1500);
        EXPECT_EQ(asked, QCoreApplication::applicationPid());
        EXPECT_EQ(window.presses, ours ? 1 : 0);
        EXPECT_EQ(window.releases, ours ? 1 : 0);
    }
}

TEST(ScreenSourceTest, CopiesThePrimaryScreenFromItsCorner) {
    KeyCounter window;
    window.setGeometry(0, 0, 300, 200);
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
    auto screen = systemScreen();
    const QSize size = screen->primaryScreenSize();
    EXPECT_EQ(size, QGuiApplication::primaryScreen()->geometry().size());
    QImage surface(size, QImage::Format_RGB32);
    surface.fill(Qt::white);
    screen->copyScreen(surface);
    const QPoint inside = window.mapToGlobal(QPoint(150, 100));
    EXPECT_EQ(surface.size(), size);
    EXPECT_EQ(surface.format(), QImage::Format_RGB32);
    EXPECT_EQ(surface.pixel(inside), qRgb(0x20, 0xc0, 0x40));  // opaque, as RGB32 wants
}

// What another program gets when it pastes the clipboard as PNG.
QImage pastedByAnotherProgram() {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    // Our event loop must run to answer the paste.
    while (!xclip.waitForFinished(20)) QCoreApplication::processEvents();
    return QImage::fromData(xclip.readAllStandardOutput(), "PNG");
}

TEST(SystemClipboardTest, OffersTheLastPictureToOtherPrograms) {
    auto system = systemClipboard();
    TClipboard clipboard(*system);
    QImage first(40, 30, QImage::Format_RGB32), last(40, 30, QImage::Format_RGB32);
    first.fill(Qt::red);
    last.fill(QColor(10, 20, 200));
    clipboard.Open();
    clipboard.setBitmap(first);
    clipboard.setBitmap(last);
    EXPECT_EQ(clipboard.bitmap().pixelColor(5, 5), QColor(10, 20, 200));
    clipboard.Close();

    const QImage pasted = pastedByAnotherProgram();
    ASSERT_EQ(pasted.size(), QSize(40, 30));
    EXPECT_EQ(pasted.pixelColor(5, 5), QColor(10, 20, 200));
}

}  // namespace
}  // namespace vistrello

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
