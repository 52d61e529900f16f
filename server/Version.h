#pragma once

// What runs: the program's version, the office's, and the commit it was built from.

#include <string>

namespace vistrello::server {

// {"version": ..., "office": ..., "commit": ...}, with its line break. The office's version is
// asked of it once (soffice --version, bounded), then kept; "unknown" where it did not say.
std::string versionJson();

}  // namespace vistrello::server
