#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "Exceptions.h"
#include "KeyboardInput.h"
#include "X11Windows.h"

namespace vistrello {

namespace {

class XTestKeyboard : public KeyboardInput {
public:
    explicit XTestKeyboard(IsShowProgram isShowProgram)
        : isShowProgram_(std::move(isShowProgram)) {}

    void pressEnter() override {
        const DisplayPtr display = openDisplay();
        if (!display) throw Exception("Cannot open the X display to send the Enter key");
        int event, error, major, minor;
        if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor))
            throw Exception("The X server has no XTest extension to send the Enter key");
        // The key is for the show's program: any other window, the user's own office
        // among them, must not get it.
        Window focus = None;
        int revert = 0;
        XGetInputFocus(display.get(), &focus, &revert);
        if (focus == None || focus == PointerRoot) return;
        const long owner = windowOwner(display.get(), focus);
        if (owner == 0 || !isShowProgram_(owner)) return;
        const KeyCode enter = XKeysymToKeycode(display.get(), XK_Return);
        // A key-down alone leaves Enter held on X11, and the server then repeats it
        // into the focused window: release it straight away.
        XTestFakeKeyEvent(display.get(), enter, True, CurrentTime);
        XTestFakeKeyEvent(display.get(), enter, False, CurrentTime);
        XSync(display.get(), False);
    }

private:
    IsShowProgram isShowProgram_;
};

}  // namespace

std::unique_ptr<KeyboardInput> systemKeyboard(IsShowProgram isShowProgram) {
    return std::make_unique<XTestKeyboard>(std::move(isShowProgram));
}

}  // namespace vistrello
