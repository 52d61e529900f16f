/*
 * Finds out through the X server which windows belong to given processes, which ones lie in front
 * of the show, and asks the window manager to change their states. Callers pass a predicate on
 * process ids, and the X-Resource extension supplies the id behind each window. Stacking comes
 * from the order of the root's children, so a window inside a manager's frame is first traced up
 * to that frame. Windows may vanish between two requests, so the scans run with X errors ignored
 * and skip whatever no longer answers. State changes are only requests, which the manager carries
 * out later, if at all.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

#include <algorithm>
#include <cstdio>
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
    // Reads 4096 items at most. A property that is not set comes back with type None, fails the
    // type check and gives an empty list.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format,
                           &count, &after, &data) == Success &&
        actualType == type && format == 32 && data) {
        // Xlib hands out 32-bit items as C longs, which take 8 bytes each on 64-bit Linux, so the
        // data must not be read as an array of 32-bit integers.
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
        // X errors arrive late. This sync lets those of earlier requests reach the previous
        // handler; the one in the destructor brings in those of the guarded requests before that
        // handler returns. The handler is one for the whole process, and Xlib's default one ends
        // the program.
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
    // XGetGeometry gives a position relative to the parent, which the translation of the window's
    // own corner then replaces. Without borders, a window at 4,24 in a frame at 100,50 ends up at
    // 104,74. When either call fails, area is left as it was.
    if (!XGetGeometry(display, window, &root, &x, &y, &width, &height, &border, &depth) ||
        !XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child))
        return false;
    area = {x, y, static_cast<int>(width), static_cast<int>(height)};
    return true;
}

// The window's children in the server's stacking order, the bottom one first.
std::vector<Window> childrenOf(Display* display, Window window) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    std::vector<Window> stack;
    // Copied because the list belongs to Xlib and is freed here; a failed query gives an empty
    // stack.
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
        stack.assign(children, children + count);
    if (children) XFree(children);
    return stack;
}

// The root's child that holds the window: the window itself, or its manager's frame.
Window topAncestor(Display* display, Window window) {
    for (;;) {
        Window root = None, parent = None, *children = nullptr;
        unsigned count = 0;
        // None, for a window that has gone, matches no entry in the root's list of children, so
        // callers' searches simply find nothing.
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        // For a client in a frame, the first round finds the frame as parent and climbs to it; the
        // second finds the root as parent and returns the frame.
        if (parent == root || parent == None) return window;
        window = parent;
    }
}

// Asks the window manager to add or remove up to two states of the window.
void requestState(Display* display, Window window, bool add, Atom first, Atom second = None) {
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = window;
    request.xclient.message_type = XInternAtom(display, "_NET_WM_STATE", False);
    request.xclient.format = 32;
    request.xclient.data.l[0] = add ? 1 : 0;
    request.xclient.data.l[1] = static_cast<long>(first);
    request.xclient.data.l[2] = static_cast<long>(second);
    request.xclient.data.l[3] = 1;  // from an application
    // Sent to the root with the substructure masks, which is how the message reaches the window
    // manager. Writing the property directly would not make the manager act on a window it already
    // manages.
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &request);
}

bool overlaps(const ScreenRect& a, const ScreenRect& b) {
    // Edges that merely touch do not overlap: a window starting at x 1920 is clear of an area that
    // spans 0 to 1920.
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
}

std::string textProperty(Display* display, Window window, const char* name, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string text;
    // The length is counted in 32-bit units, so 1024 reads up to 4096 bytes. The text is built
    // from the byte count, which keeps the zero bytes that separate the parts of WM_CLASS.
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False, type,
                           &actualType, &format, &count, &after, &data) == Success &&
        format == 8 && data)
        text.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return text;
}

// The application's own window inside a manager's frame: the one with WM_STATE.
Window clientWindowOf(Display* display, Window window, int depth = 0) {
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // The depth limit keeps the search to three levels below the starting window.
    if (!listProperty(display, window, wmState, wmState).empty() || depth == 3) return window;
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    Window found = None;
    if (XQueryTree(display, window, &root, &parent, &children, &count) && children)
        for (unsigned i = count; i-- > 0 && found == None;) {
            const Window client = clientWindowOf(display, children[i], depth + 1);
            // The recursion returns its own argument when it finds nothing, so the result must be
            // checked for WM_STATE before it counts as found. Children are tried from the top of
            // the stack down.
            if (!listProperty(display, client, wmState, wmState).empty()) found = client;
        }
    if (children) XFree(children);
    return found == None ? window : found;
}

// "“Title” (class)", or the class alone, or the window's number.
std::string nameOf(Display* display, Window window) {
    const Window client = clientWindowOf(display, window);
    std::string title =
        textProperty(display, client, "_NET_WM_NAME", XInternAtom(display, "UTF8_STRING", False));
    if (title.empty()) title = textProperty(display, client, "WM_NAME", AnyPropertyType);
    const std::string classes = textProperty(display, client, "WM_CLASS", XA_STRING);
    // WM_CLASS holds the instance, then the class.
    const auto second = classes.find('\0');
    // "viewer\0Viewer\0" splits at index 6 into "Viewer\0", and the loop below drops the final
    // zero. When the class part is empty, the instance "viewer" is used instead.
    std::string kind = second == std::string::npos ? classes : classes.substr(second + 1);
    while (!kind.empty() && kind.back() == '\0') kind.pop_back();
    if (kind.empty()) kind = classes.substr(0, second);
    // Appended piece by piece: one expression of "+" trips GCC 12's -Wrestrict.
    std::string name;
    if (!title.empty()) {
        name += "“";
        name += title;
        name += "”";
    }
    if (!kind.empty()) {
        if (!name.empty()) name += ' ';
        name += '(';
        name += kind;
        name += ')';
    }
    if (name.empty()) {
        char number[32];
        std::snprintf(number, sizeof number, "0x%lx", window);
        name = std::string("a window without a name, ") + number;
    }
    return name;
}

}  // namespace

// Walks the root's children from the top down to the one that holds the show, so every window it
// meets is stacked above the show. It reports those that are visible, touch the area and belong
// neither to the compositor nor to a process that isOurs accepts. The result is topmost first, and
// empty when the show's window is gone.
std::vector<WindowInFront> windowsInFront(Display* display, unsigned long show,
                                          const ScreenRect& area,
                                          const std::function<bool(long processId)>& isOurs) {
    const Window root = DefaultRootWindow(display);
    IgnoredXErrors ignored(display);
    const std::vector<Window> stack = childrenOf(display, root);
    const auto place = std::find(stack.begin(), stack.end(), topAncestor(display, show));
    if (place == stack.end()) return {};
    char selection[32];
    // The compositing manager of a screen owns a selection named after it, _NET_WM_CM_S0 for
    // screen 0.
    std::snprintf(selection, sizeof selection, "_NET_WM_CM_S%d", DefaultScreen(display));
    const long compositor = selectionOwner(display, selection);
    std::vector<WindowInFront> found;
    for (auto window = stack.rbegin(); window != stack.rend() && *window != *place; ++window) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, *window, &attributes) ||
            attributes.c_class != InputOutput || attributes.map_state != IsViewable)
            continue;
        // X leaves the border out of a window's width and height, so it is added on both sides:
        // 300 wide with a border of 2 covers 304.
        const int border = attributes.border_width;
        const ScreenRect where{attributes.x, attributes.y, attributes.width + 2 * border,
                               attributes.height + 2 * border};
        if (!overlaps(where, area)) continue;
        const long owner = windowOwner(display, *window);
        // 0 means an unknown owner. Without the first test, a missing compositor, also 0, would
        // match every window of unknown owner and hide it from the result.
        if ((owner != 0 && owner == compositor) || isOurs(owner)) continue;
        found.push_back({*window, nameOf(display, *window)});
    }
    return found;
}

void DisplayCloser::operator()(Display* display) const { XCloseDisplay(display); }

// Connects to the display that $DISPLAY names; the result is null when that fails, so callers test
// it before use.
DisplayPtr openDisplay() { return DisplayPtr(XOpenDisplay(nullptr)); }

// Asks the server which process is connected behind the window, rather than reading a property
// that the program sets about itself. Gives 0 when the extension is absent, the window is gone or
// no process id is known.
long windowOwner(Display* display, unsigned long window) {
    int event, error;
    if (!XResQueryExtension(display, &event, &error)) return 0;
    XResClientIdSpec query{window, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(display, 1, &query, &count, &ids) != Success) return 0;
    long owner = 0;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) owner = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    return owner > 0 ? owner : 0;
}

// Gives the process behind the selection, not its window; 0 stands both for no owner and for an
// owner whose process is unknown.
long selectionOwner(Display* display, const char* selection) {
    const Window owner = XGetSelectionOwner(display, XInternAtom(display, selection, False));
    return owner == None ? 0 : windowOwner(display, owner);
}

// Gathers the windows of the accepted processes from two sources: the window manager's client
// list, then the root's children that this list lacks and that are visible and override-redirect.
// Windows that no longer have a geometry are left out.
std::vector<ClientWindow> windowsOf(Display* display,
                                    const std::function<bool(long processId)>& isOurs) {
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullScreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    IgnoredXErrors ignored(display);
    // The server's own stacking order, bottom first: sway leaves full-screen windows out of
    // the window manager's stacking list.
    const std::vector<Window> stack = childrenOf(display, root);
    // The manager's list may still name a window that has turned override-redirect since
    // (sway): the server's attributes tell.
    const auto unmanagedNow = [&](Window window) {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, window, &attributes) && attributes.override_redirect &&
               attributes.map_state == IsViewable;
    };
    std::vector<ClientWindow> found;
    const auto add = [&](Window window, bool unmanaged) {
        if (!isOurs(windowOwner(display, window))) return;
        const auto states = listProperty(display, window, state, XA_ATOM);
        const auto has = [&](Atom atom) {
            return std::find(states.begin(), states.end(), atom) != states.end();
        };
        ClientWindow entry{window, {}, has(fullScreen), has(above), unmanaged};
        if (!placeOnScreen(display, window, entry.area)) return;
        // The stacking number is the index of the window's top ancestor among the root's children,
        // so a higher number is nearer the front. It keeps its default when the ancestor is not in
        // the list, as for a window mapped under a new frame since the list was read.
        const auto place = std::find(stack.begin(), stack.end(), topAncestor(display, window));
        if (place != stack.end()) entry.stacking = static_cast<int>(place - stack.begin());
        found.push_back(entry);
    };
    const std::vector<unsigned long> managed =
        listProperty(display, root, XInternAtom(display, "_NET_CLIENT_LIST", False), XA_WINDOW);
    for (const unsigned long window : managed) add(window, unmanagedNow(window));
    // The search in the managed list keeps a window from being added twice.
    for (const Window window : stack)
        if (std::find(managed.begin(), managed.end(), window) == managed.end() &&
            unmanagedNow(window))
            add(window, true);
    return found;
}

// Tells whether at least one full-screen window already had the above state when it was read. A
// call that has just asked for the state therefore still gives false; a later call gives true once
// the manager has granted it.
bool keepFullScreenWindowsAbove(const std::function<bool(long processId)>& isOurs) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    const Atom above = XInternAtom(display.get(), "_NET_WM_STATE_ABOVE", False);
    bool kept = false;
    for (const ClientWindow& window : windowsOf(display.get(), isOurs)) {
        if (!window.fullScreen) continue;
        if (!window.above) requestState(display.get(), window.id, true, above);
        kept = kept || window.above;
    }
    // Makes sure the server has taken the requests before the connection closes; the manager may
    // still act on them afterwards.
    XSync(display.get(), False);
    return kept;
}

bool hasUnmanagedWindows(const std::function<bool(long processId)>& isOurs) {
    const DisplayPtr display = openDisplay();
    if (!display) return false;
    const auto windows = windowsOf(display.get(), isOurs);
    return std::any_of(windows.begin(), windows.end(),
                       [](const ClientWindow& window) { return window.unmanaged; });
}

// Asks the manager to drop the full-screen and above states together, in one message for each
// window. Nothing is reported back, and without a display nothing is done.
void stepBackFullScreenWindows(const std::function<bool(long processId)>& isOurs) {
    const DisplayPtr display = openDisplay();
    if (!display) return;
    Display* d = display.get();
    const Atom fullScreen = XInternAtom(d, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom above = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
    // Asked of every window: sway does not say which of them are full-screen.
    for (const ClientWindow& window : windowsOf(d, isOurs))
        requestState(d, window.id, false, fullScreen, above);
    XSync(d, False);
}

}  // namespace vistrello
