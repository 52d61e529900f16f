#pragma once

// The command line of vistrello-server.

#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ServerLog.h"

namespace vistrello::server {

struct ServerOptions {
    std::string host = "127.0.0.1";  // an address, not a name: nothing is looked up
    int port = 8080;                 // 0: any free one, told on standard error
    int jobs = 1;                    // converters
    int queue = 2;                   // decks that may wait for one
    int timeout = 60;                // seconds a deck may take, besides 5 s a slide or picture
    int memory = 2048;               // MiB of data each deck's office may have
    std::uint64_t maxUpload = 100ull << 20;
    int maxPictures = 1000;
    int maxVideoSeconds = 3600;  // the longest show a video may be made of
    int perAddress = 16;         // connections one client address may hold; 0: any
    int grace = 90;              // seconds running requests have to finish on SIGTERM
    int queueTimeout = 0;        // seconds a deck may wait for a converter; 0: as long as it takes
    int restartAfter = 200;      // decks a converter takes before it is started afresh
    std::string tokenFile;       // empty: no token asked
    std::string callbackSecretFile;            // empty: no callbacks are sent
    std::vector<std::string> callbackAllow;    // hosts and networks callbacks may go to
    int callbackRetry = 600;                   // seconds a callback is tried for
    std::uint64_t callbackBytes = 1ull << 30;  // of answers kept for their callbacks
    std::string jobStore;                      // empty: the user's state folder's
    std::optional<LogFormat> logFormat;        // none: JSON unless standard error is a terminal
    bool inContainer = false;                  // the container is the office's sandbox
    bool help = false;
    bool version = false;

    bool ipv6() const { return host.find(':') != std::string::npos; }
    // HOST:PORT, an IPv6 host in brackets.
    std::string address(int boundPort) const {
        return (ipv6() ? "[" + host + "]" : host) + ":" + std::to_string(boundPort);
    }
};

// `arguments` without the program's name; `cores` is the default for --jobs. Throws
// convert::EUsage.
ServerOptions parseServerOptions(const QStringList& arguments, int cores);
std::string serverHelp();
inline constexpr const char* kServerUsageLine = "Usage: vistrello-server [OPTION]...";

}  // namespace vistrello::server
