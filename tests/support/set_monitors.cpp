// Lays out RandR 1.5 monitors on the test's X screen, as a laptop with a projector or two
// desk monitors look to X clients:
//   set_monitors NAME:WxH+X+Y[:primary] ...   (no arguments: the output's own monitor again)
// The first monitor takes the screen's one output, which removes the output's own monitor;
// the X server must run with -noreset for the layout to outlive this program.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "set_monitors: %s\n", why.c_str());
    std::exit(1);
}

int refused = 0;

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) fail("cannot open the display");
    XSetErrorHandler([](Display*, XErrorEvent*) {
        ++refused;
        return 0;
    });
    const Window root = DefaultRootWindow(display);

    int count = 0;
    XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
    if (!monitors) fail("the X server has no RandR 1.5 monitors");
    for (int i = 0; i < count; ++i)
        if (!monitors[i].automatic) XRRDeleteMonitor(display, root, monitors[i].name);
    XRRFreeMonitors(monitors);

    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    if (!resources || resources->noutput < 1) fail("the X screen has no output");
    const RROutput output = resources->outputs[0];
    XRRFreeScreenResources(resources);

    for (int i = 1; i < argc; ++i) {
        char name[64] = {};
        unsigned width = 0, height = 0;
        int x = 0, y = 0;
        char flag[16] = {};
        if (std::sscanf(argv[i], "%63[^:]:%ux%u+%d+%d:%15s", name, &width, &height, &x, &y, flag) <
            5)
            fail(std::string("not NAME:WxH+X+Y[:primary]: ") + argv[i]);
        XRRMonitorInfo* monitor = XRRAllocateMonitor(display, i == 1 ? 1 : 0);
        monitor->name = XInternAtom(display, name, False);
        monitor->primary = std::strcmp(flag, "primary") == 0;
        monitor->x = x;
        monitor->y = y;
        monitor->width = static_cast<int>(width);
        monitor->height = static_cast<int>(height);
        monitor->mwidth = static_cast<int>(width * 254 / 960);  // 96 dots per inch
        monitor->mheight = static_cast<int>(height * 254 / 960);
        if (i == 1) monitor->outputs[0] = output;
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
    }
    XSync(display, False);
    if (refused) fail("the X server refused the layout");
    XCloseDisplay(display);
    return 0;
}
