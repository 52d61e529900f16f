#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <vector>

namespace vistrello {

namespace {

// A property that is a list of 32-bit items (windows, atoms).
std::vector<unsigned long> listProperty(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> items;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        actualType == type && format == 32 && data) {
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        items.assign(values, values + count);
    }
    if (data) XFree(data);
    return items;
}

}  // namespace

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

long windowOwner(Display* display, unsigned long window) {
    int event, error;
    if (!XResQueryExtension(display, &event, &error)) return 0;
    XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &spec, &count, &ids) != Success) return 0;
    long owner = 0;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) owner = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    return owner > 0 ? owner : 0;
}

bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    bool kept = false;
    for (const unsigned long window :
         listProperty(d, root, XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
        const auto states = listProperty(d, window, state, XA_ATOM);
        const auto has = [&](Atom atom) {
            return std::find(states.begin(), states.end(), atom) != states.end();
        };
        if (!has(fullScreen) || !isOurs(windowOwner(d, window))) continue;
        if (has(above)) {
            kept = true;
            continue;
        }
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window;
        request.xclient.message_type = state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = 1;  // add
        request.xclient.data.l[1] = static_cast<long>(above);
        request.xclient.data.l[3] = 1;  // from an application
        XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    }
    XSync(d, False);
    return kept;
}

}  // namespace vistrello
