#pragma once

#include <string>

#include "ServerOptions.h"

namespace vistrello::server {

// Serves until SIGTERM or SIGINT, and returns the exit status: 0 once ended, 1 when it cannot
// serve. `self` is this program's executable, started again as each converter.
int runServer(const ServerOptions& options, const std::string& self);

}  // namespace vistrello::server
