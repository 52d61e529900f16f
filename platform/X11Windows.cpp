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

// A window that goes away while it is asked about is not an error of ours.
class IgnoredXErrors {
public:
    explicit IgnoredXErrors(Display* display) : display_(display) {
        XSync(display_, False);
        previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }
    ~IgnoredXErrors() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
    }
    IgnoredXErrors(const IgnoredXErrors&) = delete;
    IgnoredXErrors& operator=(const IgnoredXErrors&) = delete;

private:
    Display* display_;
    XErrorHandler previous_;
};

bool placeOnScreen(Display* display, Window window, ScreenRect& area) {
    Window root = None, child = None;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    area = {x, y, static_cast<int>(width), static_cast<int>(height)};
    return true;
}

// The root's child that holds the window: the window itself, or its manager's frame.
Window topAncestor(Display* display, Window window) {
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

void setAbove(Display* display, const std::vector<ClientWindow>& windows, bool above) {
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom aboveAtom = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    for (const ClientWindow& window : windows) {
        if (!window.fullScreen || window.above == above) continue;
        XEvent request{};
        request.xclient.type = ClientMessage;
        request.xclient.window = window.id;
        request.xclient.message_type = state;
        request.xclient.format = 32;
        request.xclient.data.l[0] = above ? 1 : 0;  // add or remove
        request.xclient.data.l[1] = static_cast<long>(aboveAtom);
        request.xclient.data.l[3] = 1;  // from an application
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &request);
    }
    XSync(display, False);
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

long selectionOwner(const char* selection) {
    const DisplayPtr display = openDisplay();
    if (!display) return 0;
    const Window owner = XGetSelectionOwner(display.get(), XInternAtom(display.get(), selection, False));
    return owner == None ? 0 : windowOwner(display.get(), owner);
}

std::vector<ClientWindow> windowsOf(Display* display,
                                    const std::function<bool(long processId)>& isOurs) {
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    IgnoredXErrors ignored(display);
    // The server's own stacking order: sway leaves full-screen windows out of the window
    // manager's stacking list.
    std::vector<Window> stack;
    {
        Window rootReturn = None, parent = None, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) && children)
            stack.assign(children, children + count);
        if (children) XFree(children);
    }
    std::vector<ClientWindow> found;
    for (const unsigned long window :
         listProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW)) {
        const auto states = listProperty(display, window, state, XA_ATOM);
        const auto has = [&](Atom atom) {
            return std::find(states.begin(), states.end(), atom) != states.end();
        };
        ClientWindow entry{window, {}, has(fullScreen), has(above)};
        if (!isOurs(windowOwner(display, window)) || !placeOnScreen(display, window, entry.area))
            continue;
        const auto place = std::find(stack.begin(), stack.end(), topAncestor(display, window));
        if (place != stack.end()) entry.stacking = static_cast<int>(place - stack.begin());
        found.push_back(entry);
    }
    return found;
}

bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    const auto windows = windowsOf(display.get(), isOurs);
    setAbove(display.get(), windows, true);
    return std::any_of(windows.begin(), windows.end(), [](const ClientWindow& window) {
        return window.fullScreen && window.above;
    });
}

void letOthersAboveFullScreenWindows(const std::function<bool(long processId)>& isOurs) {
    if (const DisplayPtr display = openDisplay())
        setAbove(display.get(), windowsOf(display.get(), isOurs), false);
}

}  // namespace vistrello
