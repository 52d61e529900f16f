#pragma once

#include <string>

#include "Exceptions.h"

namespace vistrello {

// Another job holds the display.
class EDisplayBusy : public Exception {
public:
    EDisplayBusy()
        : Exception(
              "Another Vistrello is converting a presentation on this display; try again when it "
              "has finished") {}
};

// One job per display at a time: a second job's show would cover the first one's
// slides, and its office calls would end the first one's show.
class DisplayLock {
public:
    explicit DisplayLock(std::string path) : path_(std::move(path)) {}
    ~DisplayLock() { unlock(); }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

    // Throws EDisplayBusy while another job holds it.
    void lock();
    void unlock();

private:
    std::string path_;
    int fd_ = -1;
};

// The lock file of this display, in the user's runtime folder.
std::string displayLockPath();

}  // namespace vistrello
