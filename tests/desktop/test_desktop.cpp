#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <string>

#include "Clipboard.h"
#include "InputGrab.h"
#include "KeyboardInput.h"
#include "ScreenSource.h"

namespace vistrello {

void PrintTo(const ScreenRect& rect, std::ostream* out) { *out << describe(rect); }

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
        // X11 repeats a key that is held: watch well past the repeat delay, and stop at a
        // press too many.
        (void)QTest::qWaitFor([&] { return window.presses > (ours ? 1 : 0); }, 1500);
        EXPECT_EQ(asked, QCoreApplication::applicationPid());
        EXPECT_EQ(window.presses, ours ? 1 : 0);
        EXPECT_EQ(window.releases, ours ? 1 : 0);
    }
}

// RandR 1.5 monitors on the test's screen, for as long as the object lives.
class MonitorLayout {
public:
    explicit MonitorLayout(const std::string& monitors) { set(monitors); }
    ~MonitorLayout() { set(""); }

private:
    static void set(const std::string& monitors) {
        ASSERT_EQ(std::system((std::string(VISTRELLO_SET_MONITORS) + " " + monitors).c_str()), 0);
    }
};

struct LayoutCase {
    const char* name;
    const char* monitors;  // empty: the screen's own
    ScreenRect primary;
};

class ScreenSourceTest : public ::testing::TestWithParam<LayoutCase> {};

// The copy is the primary monitor wherever it sits and whatever its size.
TEST_P(ScreenSourceTest, CopiesThePrimaryMonitorInDevicePixels) {
    const MonitorLayout layout(GetParam().monitors);
    auto screen = systemScreen();
    const ScreenRect primary = screen->primaryMonitor();
    ASSERT_EQ(primary, GetParam().primary) << describe(primary);

    KeyCounter window;
    window.setWindowFlag(Qt::FramelessWindowHint);
    window.setGeometry(primary.x + 10, primary.y + 10, 100, 80);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QImage surface(8, 8, QImage::Format_RGB32);
    surface.fill(Qt::white);
    // Exposed is not yet painted: copied again until the window's colour is there, bounded.
    (void)QTest::qWaitFor(
        [&] {
            screen->copyScreen(primary, 0, surface);
            return surface.pixel(50, 50) == qRgb(0x20, 0xc0, 0x40);
        },
        5000);
    ASSERT_EQ(surface.size(), QSize(primary.width, primary.height));
    EXPECT_EQ(surface.format(), QImage::Format_RGB32);
    EXPECT_EQ(surface.pixel(50, 50), qRgb(0x20, 0xc0, 0x40));  // opaque, as RGB32 wants
    EXPECT_NE(surface.pixel(5, 5), qRgb(0x20, 0xc0, 0x40));
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ScreenSourceTest,
    ::testing::Values(
        LayoutCase{"OneScreen", "", {0, 0, 1280, 720}},
        LayoutCase{
            "PrimaryLeft", "laptop:640x720+0+0:primary projector:640x720+640+0", {0, 0, 640, 720}},
        LayoutCase{
            "PrimaryRight", "left:640x720+0+0 right:640x720+640+0:primary", {640, 0, 640, 720}},
        LayoutCase{"SmallerPrimaryRight",
                   "big:800x600+0+0 small:480x360+800+0:primary",
                   {800, 0, 480, 360}},
        LayoutCase{
            "PrimaryBelow", "top:1280x360+0+0 bottom:1280x360+0+360:primary", {0, 360, 1280, 360}}),
    [](const auto& info) { return info.param.name; });

TEST(ScreenCopyTest, AnAreaBeyondTheScreenIsAnErrorAndLeavesTheSurface) {
    auto screen = systemScreen();
    QImage surface(8, 8, QImage::Format_RGB32);
    surface.fill(Qt::white);
    EXPECT_THROW(screen->copyScreen({1000, 0, 1280, 720}, 0, surface), EScreenCopyError);
    EXPECT_THROW(screen->copyScreen({0, 0, 0, 0}, 0, surface), EScreenCopyError);
    EXPECT_EQ(surface.size(), QSize(8, 8));
    EXPECT_EQ(surface.pixel(0, 0), qRgb(255, 255, 255));
}

// While the show is copied, keys and clicks reach no window; afterwards they do again.
TEST(InputGrabTest, KeysReachNoWindowWhileHeldEscapeAsksToStopAndKeysComeBackAfter) {
    KeyCounter window;
    window.setGeometry(100, 100, 200, 120);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    // Waits for the press, bounded: when none is to come, the bound is the wait.
    const auto typeEnter = [&] {
        const int before = window.presses;
        QProcess::execute("xdotool", {"key", "Return"});
        (void)QTest::qWaitFor([&] { return window.presses > before; }, 500);
    };
    auto grab = systemInputGrab();
    grab->grab();
    typeEnter();
    EXPECT_EQ(window.presses, 0);
    EXPECT_FALSE(grab->stopAsked());
    QProcess::execute("xdotool", {"key", "Escape"});
    EXPECT_TRUE(QTest::qWaitFor([&] { return grab->stopAsked(); }, 2000));
    grab->release();
    typeEnter();
    EXPECT_EQ(window.presses, 1);
}

// What another program gets when it pastes the clipboard as PNG.
QImage pastedByAnotherProgram() {
    QProcess xclip;
    xclip.start("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"});
    if (!xclip.waitForStarted(5000)) return {};
    // Our event loop must run to answer the paste; a paste that never ends is no answer.
    QDeadlineTimer deadline(20000);
    while (xclip.state() != QProcess::NotRunning && !deadline.hasExpired())
        if (!xclip.waitForFinished(20)) QCoreApplication::processEvents();
    if (xclip.state() != QProcess::NotRunning) {
        xclip.kill();
        xclip.waitForFinished();
        return {};
    }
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

// A clipboard manager or another program may take the clipboard between put and read.
TEST(SystemClipboardTest, KnowsWhenAnotherProgramHasTakenIt) {
    auto system = systemClipboard();
    TClipboard clipboard(*system);
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    clipboard.Open();
    clipboard.setBitmap(picture);
    QCoreApplication::processEvents();
    EXPECT_TRUE(clipboard.holdsOurBitmap());
    QProcess other;
    other.start("xclip", {"-selection", "clipboard", "-quiet"});
    ASSERT_TRUE(other.waitForStarted());
    other.write("another program's text");
    other.closeWriteChannel();
    for (int i = 0; i < 50 && clipboard.holdsOurBitmap(); ++i) QTest::qWait(20);
    EXPECT_FALSE(clipboard.holdsOurBitmap());
    clipboard.setBitmap(picture);
    QCoreApplication::processEvents();
    EXPECT_TRUE(clipboard.holdsOurBitmap());
    clipboard.Close();
    other.kill();
    other.waitForFinished();
}

}  // namespace
}  // namespace vistrello

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
