/*
 * Turns SIGINT, SIGTERM and the program's own stop request into bytes in one process-wide pipe,
 * whose read end callers wait on.
 */
#include "StopSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>

#include "Exceptions.h"

namespace vistrello {

namespace {

int signalPipe[2] = {-1, -1};

}  // namespace

int watchStopSignals() {
    if (signalPipe[0] >= 0) return signalPipe[0];
    // Made before the handlers are set, since they write to it; non-blocking, so that a full pipe
    // cannot hang a handler.
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(std::string("cannot watch for signals: ") + std::strerror(errno));
    struct sigaction onSignal {};
    onSignal.sa_handler = [](int) { [[maybe_unused]] auto w = ::write(signalPipe[1], "x", 1); };
    sigaction(SIGINT, &onSignal, nullptr);
    sigaction(SIGTERM, &onSignal, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    return signalPipe[0];
}

void stopAsIfSignalled() {
    if (signalPipe[1] >= 0) [[maybe_unused]]
        auto w = ::write(signalPipe[1], "x", 1);
}

}  // namespace vistrello
