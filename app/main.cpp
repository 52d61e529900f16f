#include <QApplication>
#include <QFont>

#include "ErrorBox.h"
#include "Program.h"
#include "VistrelloFP.h"

int main(int argc, char* argv[]) {
    using namespace vistrello;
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
