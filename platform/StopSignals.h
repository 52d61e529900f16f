#pragma once

// SIGINT and SIGTERM as a descriptor to wait on: a handler may do nothing but write a byte.

namespace vistrello {

// From now on each SIGINT or SIGTERM makes the returned descriptor readable, a byte for
// each; SIGPIPE is ignored, so a reader gone is a write's error, not the process's end.
// The same descriptor on every call. Throws Exception when no pipe can be had.
int watchStopSignals();

// Makes that descriptor readable as a signal would: the program's own reason to stop.
void stopAsIfSignalled();

}  // namespace vistrello
