/*
 * Runs an Xvfb server with openbox on it and holds them for the life of the object. The
 * constructor goes in strict order: folder, cookie file, server, display number read from a pipe,
 * window manager, own connection, watching thread. Monitor changes go over an Xlib connection,
 * while the dialog search and the watching thread each use an XCB connection of their own. The
 * thread keeps asking the server for an answer and ends the process when none comes. end() undoes
 * it all, for the destructor and for a constructor that fails midway.
 */
#include "PrivateScreen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "FileReplacement.h"
#include "OfficeSandbox.h"
#include "ShowFit.h"

namespace vistrello::convert {

namespace {

using namespace std::chrono_literals;

// One allowance for both waits in the constructor, the display number and the window manager, as
// they share a deadline.
constexpr auto kStartTimeout = 20s;

// The length goes first as two bytes, high byte first: 16 bytes of cookie are preceded by 00 10. A
// field must therefore stay below 65536 bytes.
void appendField(std::string& out, const std::string& field) {
    out += static_cast<char>((field.size() >> 8) & 0xff);
    out += static_cast<char>(field.size() & 0xff);
    out += field;
}

// A program of ours in a process group of its own (Ctrl-C in the terminal is ours to
// handle), ended with this process if it dies; `passed`, if any, becomes its descriptor 3.
ChildProcess spawn(std::vector<std::string> arguments, std::vector<std::string> environment = {},
                   int passed = -1) {
    ChildSpec spec;
    spec.arguments = std::move(arguments);
    spec.setEnvironment = std::move(environment);
    if (passed >= 0) spec.descriptors = {{passed, 3}};
    spec.dieWithParent = true;
    spec.group = ChildSpec::Group::Own;
    return ChildProcess(spec);
}

// A window manager that follows the EWMH convention sets this root property to a window of its
// own. XGetWindowProperty also returns Success when the property is absent, so the type and count
// decide.
bool windowManagerReady(Display* display) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    const bool ready =
        XGetWindowProperty(display, DefaultRootWindow(display),
                           XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && count == 1;
    if (data) XFree(data);
    return ready;
}

}  // namespace

// Address and display number are left empty, as the file is written before the server has picked
// its number. With a 16-byte cookie the entry is 2 + 2 + 2 + 20 + 18 = 44 bytes.
std::string authorityFileFor(const std::string& cookie) {
    std::string entry;
    entry += '\xff';  // FamilyWild: any address
    entry += '\xff';
    appendField(entry, "");  // address
    appendField(entry, "");  // display number: any
    appendField(entry, "MIT-MAGIC-COOKIE-1");
    appendField(entry, cookie);
    return entry;
}

PrivateScreen::PrivateScreen(int width, int height, const std::string& parent)
    : width_(width), height_(height) {
    // mkdtemp replaces the X's in place. folder_ is set only once that has worked, so end()
    // removes only a folder made here.
    std::string pattern = parent + "/screen-XXXXXX";
    if (!::mkdtemp(pattern.data()))
        throw EScreenStart("the screen could not be started: cannot make a private folder in " +
                           parent + ": " + std::strerror(errno));
    folder_ = pattern;
    try {
        unsigned char bytes[16];
        if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
            throw EScreenStart(std::string("the screen could not be started: no random cookie: ") +
                               std::strerror(errno));
        authority_ = folder_ + "/Xauthority";
        try {
            FileReplacement file(authority_, 0600);
            const std::string content =
                authorityFileFor(std::string(reinterpret_cast<char*>(bytes), sizeof bytes));
            file.write(content.data(), content.size());
            file.commit();
        } catch (const std::system_error& error) {
            throw EScreenStart(
                "the screen could not be started: cannot write its cookie in the converter's "
                "folder: " +
                error.code().message());
        }
        // The server writes its display number here once it listens.
        int numberPipe[2];
        // Close-on-exec keeps both ends out of other programs started meanwhile; only the server
        // gets the write end, as its descriptor 3.
        if (::pipe2(numberPipe, O_CLOEXEC) != 0)
            throw EScreenStart(std::string("the screen could not be started: ") +
                               std::strerror(errno));
        // Room for the monitor of any show laid out for pictures of this size.
        const std::string size = std::to_string(width + impress::kShowFitSlack) + "x" +
                                 std::to_string(height + impress::kShowFitSlack) + "x24";
        // No TCP. The abstract socket stays: X clients try it first, so a server of another
        // user's could take its name if ours did not hold it; like the socket file, it lets
        // in only who has the cookie. The DPI fixed, as the pictures' pixels do not depend
        // on it.
        try {
            server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", size, "-dpi", "96",
                             "-nolisten", "tcp", "-auth", authority_, "-noreset"},
                            {}, numberPipe[1]);
        } catch (const EChildStart&) {
            ::close(numberPipe[0]);
            ::close(numberPipe[1]);
            throw EScreenStart(
                "the screen could not be started: Xvfb did not start (is the package xvfb "
                "installed?)");
        }
        ::close(numberPipe[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
        // The number may arrive in pieces, so it is read up to the newline. Our copy of the write
        // end is closed by now, so a server that dies makes read return 0 and the wait ends early.
        for (;;) {
            pollfd wait{numberPipe[0], POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[16];
            const ssize_t got = ::read(numberPipe[0], buffer, sizeof buffer);
            if (got <= 0) break;
            number.append(buffer, static_cast<std::size_t>(got));
            if (number.find('\n') != std::string::npos) break;
        }
        ::close(numberPipe[0]);
        while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
            number.pop_back();
        // Empty after a timeout or an early end of the server. Only digits may pass, as the number
        // goes into the display name and a socket path: "12" gives ":12" and X12.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            throw EScreenStart(
                "the screen could not be started: Xvfb did not start (is the package xvfb "
                "installed?)");
        display_ = ":" + number;
        // Its socket file, this user's alone: the cookie is then not the only guard there.
        // Run as root, the office's user's, whom root passes.
        const std::string socket = "/tmp/.X11-unix/X" + number;
        ::chmod(socket.c_str(), 0700);
        // Where it cannot be given, the cookie still guards it.
        if (const auto nobody = impress::unprivilegedUser()) {
            [[maybe_unused]] const int given = ::lchown(socket.c_str(), nobody->uid, nobody->gid);
        }

        try {
            // Its log goes with the screen, not into the user's cache.
            windowManager_ = spawn(
                {"openbox", "--sm-disable"},
                {"DISPLAY=" + display_, "XAUTHORITY=" + authority_, "XDG_CACHE_HOME=" + folder_});
        } catch (const EChildStart&) {
            throw EScreenStart(
                "the screen could not be started: its window manager, openbox, did not start "
                "(is the package openbox installed?)");
        }
        // Our own connection with the cookie itself: this process's environment is the caller's.
        const std::string protocol = "MIT-MAGIC-COOKIE-1";
        // This setting is global to Xlib, so it is cleared as soon as the connection is opened;
        // otherwise later connections of this process would offer this cookie too.
        XSetAuthorization(const_cast<char*>(protocol.data()), static_cast<int>(protocol.size()),
                          reinterpret_cast<char*>(bytes), sizeof bytes);
        Display* display = XOpenDisplay(display_.c_str());
        XSetAuthorization(nullptr, 0, nullptr, 0);
        if (!display)
            throw EScreenStart("the screen could not be started: cannot connect to " + display_);
        bool ready = false;
        while (!(ready = windowManagerReady(display)) &&
               std::chrono::steady_clock::now() < deadline) {
            if (!windowManager_.running()) break;
            std::this_thread::sleep_for(20ms);
        }
        // Stored before the check, so that end() closes it when the throw below is taken.
        connection_ = display;
        if (!ready)
            throw EScreenStart(
                "the screen could not be started: its window manager, openbox, did not start "
                "(is the package openbox installed?)");
        // Started last, when display_ and server_ are set and nothing after it can fail. The
        // cookie is copied, as `bytes` is gone once the constructor returns.
        answers_ = std::thread([this, cookie = std::string(reinterpret_cast<char*>(bytes),
                                                           sizeof bytes)] { watchServer(cookie); });
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so what was started
        // so far is ended here.
        end();
        throw;
    }
}

PrivateScreen::~PrivateScreen() { end(); }

namespace {

// An Xlib error handler gets no data of the caller's, hence a variable at file level. It has no
// lock: setMonitor is for one thread at a time.
bool refused = false;
// Returning lets the process go on, where Xlib's default handler would end it.
int noteRefusal(Display*, XErrorEvent*) {
    refused = true;
    return 0;
}

}  // namespace

void PrivateScreen::setMonitor(const ScreenRect& area) {
    // monitor_ changes only after success, so a repeated area costs nothing and a refused one is
    // tried again in full.
    if (area == monitor_) return;
    Display* display = connection_;
    const Window root = DefaultRootWindow(display);
    // Errors of earlier requests arrive here and go to the previous handler, so they do not count
    // as a refusal of this layout.
    XSync(display, False);
    refused = false;
    const auto previous = XSetErrorHandler(noteRefusal);
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count)) {
        // Automatic monitors are the server's own; those set by request, such as the one from the
        // previous call, are removed.
        for (int i = 0; i < count; ++i)
            if (!monitors[i].automatic) XRRDeleteMonitor(display, root, monitors[i].name);
        XRRFreeMonitors(monitors);
    }
    RROutput output = None;
    if (XRRScreenResources* resources = XRRGetScreenResources(display, root)) {
        if (resources->noutput > 0) output = resources->outputs[0];
        XRRFreeScreenResources(resources);
    }
    // Holding the screen's output, it is the only monitor there is.
    XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output == None ? 0 : 1);
    if (monitor) {
        monitor->name = XInternAtom(display, "pictures", False);
        monitor->primary = True;
        monitor->x = area.x;
        monitor->y = area.y;
        monitor->width = area.width;
        monitor->height = area.height;
        // 254 mm are 10 inches, which are 960 pixels at 96 dpi: a width of 1920 gives 508 mm.
        monitor->mwidth = area.width * 254 / 960;  // 96 dots per inch, as the server's
        monitor->mheight = area.height * 254 / 960;
        if (output != None) monitor->outputs[0] = output;
        XRRSetMonitor(display, root, monitor);
        XRRFreeMonitors(monitor);
    }
    // Xlib buffers requests and errors come back later. This round trip brings them in while
    // noteRefusal is still in place.
    XSync(display, False);
    XSetErrorHandler(previous);
    if (!monitor || output == None || refused)
        throw Exception("its screen could not be laid out for the show (" + describe(area) + ")",
                        FailureKind::OfficeUnavailable);
    monitor_ = area;
}

// Goes through the window manager's list of windows and stops at the first that is transient for
// another or has the dialog type. Nothing is also the answer when no connection can be made.
std::optional<std::string> PrivateScreen::dialogShown() {
    // XCB: a window that goes meanwhile is an error of that request alone, not of the process.
    if (!watch_) {
        // Kept for later calls and closed by end(). xcb_connect returns an object even on failure,
        // which must be released too; the next call then tries afresh.
        watch_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(watch_)) {
            xcb_disconnect(watch_);
            watch_ = nullptr;
            return std::nullopt;
        }
    }
    xcb_connection_t* connection = watch_;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto atom = [&](const char* name) {
        const auto cookie =
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
        const xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return value;
    };
    // A property's bytes; empty when the window or the property is not there.
    const auto property = [&](xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
        // The limit counts units of 4 bytes: at most 16384 bytes are read, so 4096 windows of a
        // client list.
        const auto cookie = xcb_get_property(connection, 0, window, name, type, 0, 4096);
        xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
        std::string bytes;
        if (reply) {
            bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                         static_cast<std::size_t>(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        return bytes;
    };
    const xcb_atom_t dialog = atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                     type = atom("_NET_WM_WINDOW_TYPE"), name = atom("_NET_WM_NAME"),
                     utf8 = atom("UTF8_STRING");
    const std::string clients = property(root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    for (std::size_t at = 0; at + 4 <= clients.size(); at += 4) {
        xcb_window_t window = 0;
        // XCB delivers window ids as 4 bytes each; memcpy avoids relying on the string's
        // alignment.
        std::memcpy(&window, clients.data() + at, 4);
        bool isDialog = property(window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW).size() >= 4;
        const std::string types = property(window, type, XCB_ATOM_ATOM);
        // A window may list several types in order of preference; the dialog type counts at any
        // place.
        for (std::size_t t = 0; !isDialog && t + 4 <= types.size(); t += 4) {
            xcb_atom_t kind = XCB_ATOM_NONE;
            std::memcpy(&kind, types.data() + t, 4);
            isDialog = kind == dialog;
        }
        if (!isDialog) continue;
        std::string title = property(window, name, utf8);
        if (title.empty()) title = property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        return title.empty() ? std::string("a dialog") : title;
    }
    return std::nullopt;
}

namespace {

// Read without a lock by the watching thread, so onLost belongs before the first screen is made.
void (*whenLost)(bool frozen) = nullptr;

// _Exit runs no destructors or exit handlers, so what must be tidied up has to happen in the
// callback.
int lostConnection(Display*) {
    if (whenLost) whenLost(false);
    std::_Exit(1);
}

// A server that gives no answer for this long is taken for frozen: nothing it shows can be
// copied, and every call of the office's and ours waits on it.
constexpr auto kLongestAnswer = 8s;
// A server that freezes right after an answer is noticed about 1 + 8 = 9 seconds later.
constexpr auto kBetweenQuestions = 1s;

}  // namespace

void PrivateScreen::onLost(void (*lost)(bool frozen)) {
    whenLost = lost;
    XSetIOErrorHandler(lostConnection);
}

// Runs on answers_. Replies are polled for, as XCB's blocking wait has no time limit. A connection
// that breaks ends the loop without calling whenLost; that case is reported by lostConnection.
void PrivateScreen::watchServer(const std::string& cookie) {
    std::string protocol = "MIT-MAGIC-COOKIE-1";
    std::string data = cookie;
    xcb_auth_info_t authority{static_cast<int>(protocol.size()), protocol.data(),
                              static_cast<int>(data.size()), data.data()};
    xcb_connection_t* connection =
        xcb_connect_to_display_with_auth_info(display_.c_str(), &authority, nullptr);
    // spawn gives the server a process group of its own, so its pid, negated in the kill below,
    // names the whole group.
    const pid_t server = server_.pid();
    std::unique_lock lock(watching_);
    while (!xcb_connection_has_error(connection)) {
        // The lock is free only during this wait. While a question is open it stays held, so end()
        // can be kept waiting until the answer comes.
        if (stopWatching_.wait_for(lock, kBetweenQuestions, [this] { return watched_; })) break;
        // A request that changes nothing and needs a reply. It must be flushed, as polling for the
        // reply does not send it.
        const auto question = xcb_get_input_focus(connection);
        xcb_flush(connection);
        const auto deadline = std::chrono::steady_clock::now() + kLongestAnswer;
        void* reply = nullptr;
        xcb_generic_error_t* error = nullptr;
        while (!xcb_poll_for_reply(connection, question.sequence, &reply, &error) &&
               !xcb_connection_has_error(connection)) {
            // Rounded up, so that a remainder of 0.4 ms counts as 1 and not as time run out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                // No process of ours may wait on it any longer.
                ::kill(-server, SIGKILL);
                // Called with watching_ held and on this thread, so the callback must not destroy
                // the screen: end() takes that lock and joins this thread.
                if (whenLost) whenLost(true);
                std::_Exit(1);
            }
            pollfd answer{xcb_get_file_descriptor(connection), POLLIN, 0};
            ::poll(&answer, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
        std::free(reply);
        std::free(error);
    }
    xcb_disconnect(connection);
}

// The order matters: the thread is joined and the connections are closed while the server still
// runs, since an Xlib connection that loses its server ends the process. The window manager, a
// client as well, stops before the server.
void PrivateScreen::end() {
    {
        // Set under the lock, so the change cannot fall between the thread's check and its wait
        // and go unnoticed for a second.
        std::lock_guard lock(watching_);
        watched_ = true;
    }
    stopWatching_.notify_all();
    if (answers_.joinable()) answers_.join();
    if (watch_) xcb_disconnect(watch_);
    watch_ = nullptr;
    if (connection_) XCloseDisplay(connection_);
    connection_ = nullptr;
    windowManager_.stop();
    server_.stop();
    // With an error code remove_all reports failure without throwing, as the destructor needs. An
    // empty folder_ means none was made.
    std::error_code error;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, error);
}

}  // namespace vistrello::convert
