#include <malloc.h>

#include <QApplication>
#include <QFont>

#include "ErrorBox.h"
#include "Program.h"
#include "VistrelloFP.h"

int main(int argc, char* argv[]) {
    using namespace vistrello;
    // Screen-sized buffers come and go once per slide; a fixed threshold keeps them out of the
    // heap, where glibc's sliding one would let them pile up.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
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
