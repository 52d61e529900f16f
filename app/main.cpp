#include <QApplication>
#include <QFont>

#include "ErrorBox.h"
#include "Program.h"
#include "VistrelloFP.h"

int main(int argc, char* argv[]) {
    using namespace vistrello;
    // X11 also in a Wayland session, through Xwayland: the office's show, the key for it and
    // the screen copy all live on the X server.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "xcb");
    // Without a session bus, the toolkit and the office would each start one of their own
    // on the display (dbus-launch), which would outlive the program: nothing here needs one.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    std::unique_ptr<Program> program;  // outlives the window, which refers to it
    QApplication application(argc, argv);
    try {
        QFont::insertSubstitutions("MS Sans Serif", {"Liberation Sans", "Arial", "DejaVu Sans"});
        program = makeDesktopProgram();
        TForm1 Form1(*program);
        Form1.show();
        application.exec();
    } catch (const std::exception& error) {
        showErrorBox(error.what());
    } catch (...) {
        showErrorBox("");
    }
    return 0;
}
