#pragma once

// An X server of this process's own, of a given size, that nobody else can use: no TCP, its
// socket file this user's alone, and a cookie, in a 0700 folder, for every connection.
// A window manager runs on it: without one the office's show stays unpainted.

#include <string>

#include "ChildProcess.h"
#include "Exceptions.h"

namespace vistrello::convert {

class EScreenStart : public Exception {
public:
    explicit EScreenStart(const std::string& message)
        : Exception(message, FailureKind::OfficeUnavailable) {}
};

class PrivateScreen {
public:
    PrivateScreen(int width, int height);  // throws EScreenStart
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const std::string& display() const { return display_; }      // ":N"
    const std::string& authority() const { return authority_; }  // for XAUTHORITY

private:
    void end();

    int width_, height_;
    std::string folder_;
    std::string authority_;
    std::string display_;
    ChildProcess server_;
    ChildProcess windowManager_;
};

// The Xauthority file's one entry, for any display of this machine: the cookie's bytes.
std::string authorityFileFor(const std::string& cookie);

}  // namespace vistrello::convert
