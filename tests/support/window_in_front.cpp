// Shows a window above everything, as a notification or a volume display does, until it is
// ended or SECONDS have passed:
//   window_in_front X Y WIDTH HEIGHT SECONDS TITLE
// It is override-redirect: no window manager stacks it, and it is yellow (#ffff00).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: window_in_front X Y WIDTH HEIGHT SECONDS TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "window_in_front: cannot open the display\n");
        return 1;
    }
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = 0xffff00;
    const Window window = XCreateWindow(
        display, DefaultRootWindow(display), std::atoi(argv[1]), std::atoi(argv[2]),
        static_cast<unsigned>(std::atoi(argv[3])), static_cast<unsigned>(std::atoi(argv[4])), 0,
        CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
    XStoreName(display, window, argv[6]);
    XClassHint hint{const_cast<char*>("window_in_front"), const_cast<char*>("Notification")};
    XSetClassHint(display, window, &hint);
    XMapRaised(display, window);
    XSync(display, False);
    std::printf("shown\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(
        std::chrono::milliseconds(static_cast<long>(std::atof(argv[5]) * 1000)));
    XCloseDisplay(display);
    return 0;
}
