/*
 * Assembles the desktop services into one Program, in dependency order: the presentation server
 * first, then the keyboard that asks it about processes, then the clipboard layers and the rest.
 */
#include "Program.h"

#include "ImpressServer.h"

namespace vistrello {

std::unique_ptr<Program> makeDesktopProgram() {
    auto program = std::make_unique<Program>();
    const auto server = registerImpressServer(program->registry, defaultImpressModulePath());
    // One server object fills both roles, with shared ownership.
    program->show = server;
    program->startAhead = server;
    // The lambda holds its own shared pointer, so show must be set before this line.
    program->keyboard = systemKeyboard(
        [show = program->show](long processId) { return show->isShowProgram(processId); });
    program->screen = systemScreen();
    program->systemClipboard = systemClipboard();
    // Built on a reference to systemClipboard, which must exist first and outlive it.
    program->clipboard = std::make_unique<TClipboard>(*program->systemClipboard);
    program->wait = realWait();
    program->displayLock = std::make_unique<DisplayLock>(displayLockPath());
    program->input = systemInputGrab();
    return program;
}

}  // namespace vistrello
