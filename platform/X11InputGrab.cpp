/*
 * Holds the keyboard and pointer through an X connection that exists only while the grab does.
 * Taking the grab opens the connection and retries until both devices are held or the time is up;
 * asking for a stop drains the events that arrived on it; releasing closes it. One mutex guards
 * the connection and the Escape flag, so a stop query made during a grab waits until that attempt
 * ends.
 */
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "Exceptions.h"
#include "InputGrab.h"
#include "X11Windows.h"

namespace vistrello {

namespace {

using namespace std::chrono_literals;

// A menu or a drag of another program holds the grab for a moment only.
constexpr auto kGrabTimeout = 2s;

const char* grabFailure(int status) {
    switch (status) {
        case AlreadyGrabbed:
            return "another program holds it";
        case GrabFrozen:
            return "another program froze it";
        case GrabNotViewable:
            return "the screen is not viewable";
        default:
            return "the X server refused";
    }
}

class X11InputGrab : public InputGrab {
public:
    ~X11InputGrab() override { release(); }

    void grab() override {
        std::lock_guard lock(mutex_);
        if (display_) return;
        DisplayPtr display = openDisplay();
        if (!display) throw Exception("Cannot open the X display to hold the keyboard");
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        const auto deadline = std::chrono::steady_clock::now() + kGrabTimeout;
        int keyboard = GrabSuccess, pointer = GrabSuccess;
        for (;;) {
            keyboard = XGrabKeyboard(d, root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
            pointer = XGrabPointer(d, root, False, ButtonPressMask | ButtonReleaseMask,
                                   GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
            if (keyboard == GrabSuccess && pointer == GrabSuccess) break;
            // Neither device is kept between attempts, even when just one was refused, so the
            // other program can finish with both. The sync makes the server act on this before the
            // pause.
            XUngrabKeyboard(d, CurrentTime);
            XUngrabPointer(d, CurrentTime);
            XSync(d, False);
            if (std::chrono::steady_clock::now() > deadline)
                throw Exception(
                    std::string("Cannot keep keys and clicks away from the slide show: ") +
                    (keyboard != GrabSuccess ? "the keyboard: " : "the pointer: ") +
                    grabFailure(keyboard != GrabSuccess ? keyboard : pointer));
            std::this_thread::sleep_for(50ms);
        }
        XSync(d, False);
        // Stored only once both grabs are held: on a throw the local pointer closes the
        // connection, and display_ stays null, so grab() can be called again.
        display_ = std::move(display);
    }

    // The grab brings every key to this connection, the Escape key among them.
    bool stopAsked() override {
        std::lock_guard lock(mutex_);
        // XPending is asked first because XNextEvent would block on an empty queue.
        while (display_ && XPending(display_.get()) > 0) {
            XEvent event;
            XNextEvent(display_.get(), &event);
            // Index 0 is the key without modifiers, so Shift+Escape counts too. The event is
            // consumed here, so the flag has to remember it until release().
            if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Escape)
                escaped_ = true;
        }
        return escaped_;
    }

    // Closing the connection ends the grabs and drops what they caught.
    void release() override {
        std::lock_guard lock(mutex_);
        display_.reset();
        escaped_ = false;
    }

private:
    std::mutex mutex_;  // the connection is asked from other threads too
    DisplayPtr display_;
    bool escaped_ = false;
};

}  // namespace

std::unique_ptr<InputGrab> systemInputGrab() { return std::make_unique<X11InputGrab>(); }

}  // namespace vistrello
