#pragma once

// An X server of this process's own, of a given size, that nobody else can use: no TCP, its
// socket file this user's alone, and a cookie, in a 0700 folder, for every connection.
// A window manager runs on it: without one the office's show stays unpainted.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "Exceptions.h"
#include "ScreenRect.h"

struct _XDisplay;
struct xcb_connection_t;

namespace vistrello::convert {

class EScreenStart : public Exception {
public:
    explicit EScreenStart(const std::string& message)
        : Exception(message, FailureKind::OfficeUnavailable) {}
};

class PrivateScreen {
public:
    // For pictures of width x height: the screen is a little larger, so that any show's
    // monitor fits in it. Its cookie and its window manager's files are kept in a folder
    // made in `parent` (the converter's own, which goes with it however it ends).
    PrivateScreen(int width, int height, const std::string& parent);  // throws EScreenStart
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& display() const { return display_; }      // ":N"
    const std::string& authority() const { return authority_; }  // for XAUTHORITY
    // The screen's one monitor, the primary, is `area` from now on (the show opened next
    // covers it). Throws when the server refuses.
    void setMonitor(const ScreenRect& area);
    // The title of a dialog window shown on the screen (by its office: nobody else can show
    // one there), or nothing. On a connection of its own, for one thread at a time.
    std::optional<std::string> dialogShown();
    // Whether its X server still runs.
    bool running() { return server_.running(); }

    // Called, on the thread that met it, when a connection to any screen of this process is
    // lost (its X server ended), or when a screen's X server has not answered for a while
    // (`frozen`; the server is then killed): the process ends as it returns, as nothing of X
    // can go on.
    static void onLost(void (*lost)(bool frozen));

private:
    void end();
    // Asks the server for an answer every moment, on a connection of its own, each bounded.
    void watchServer(const std::string& cookie);

    int width_, height_;
    std::string folder_;
    std::string authority_;
    std::string display_;
    ChildProcess server_;
    ChildProcess windowManager_;
    _XDisplay* connection_ = nullptr;
    xcb_connection_t* watch_ = nullptr;
    ScreenRect monitor_;
    std::mutex watching_;
    std::condition_variable stopWatching_;
    bool watched_ = false;  // the watch is over
    std::thread answers_;
};

// The Xauthority file's one entry, for any display of this machine: the cookie's bytes.
std::string authorityFileFor(const std::string& cookie);

}  // namespace vistrello::convert
