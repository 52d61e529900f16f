#pragma once

// An X server of this process's own, of a given size, that nobody else can use: no TCP, its
// socket file this user's alone, and a cookie, in a 0700 folder, for every connection.
// A window manager runs on it: without one the office's show stays unpainted.

#include <sys/types.h>

#include <string>

#include "Exceptions.h"

namespace vistrello::batch {

class EScreenStart : public Exception {
public:
    using Exception::Exception;
};

class PrivateScreen {
public:
    PrivateScreen(int width, int height);  // throws EScreenStart
    ~PrivateScreen();
    PrivateScreen(const PrivateScreen&) = delete;
    PrivateScreen& operator=(const PrivateScreen&) = delete;

    const std::string& display() const { return display_; }      // ":N"
    const std::string& authority() const { return authority_; }  // for XAUTHORITY

private:
    void end();

    std::string folder_;
    std::string authority_;
    std::string display_;
    pid_t server_ = -1;
    pid_t windowManager_ = -1;
};

// The Xauthority file's one entry, for any display of this machine: the cookie's bytes.
std::string authorityFileFor(const std::string& cookie);

}  // namespace vistrello::batch
