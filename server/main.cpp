// vistrello-server: a presentation sent over HTTP answered with its show's pictures.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "ConverterMain.h"
#include "DeckRequest.h"
#include "Processors.h"
#include "Server.h"
#include "ServerLog.h"
#include "ServerOptions.h"

// Runs as one of two programs: with the converter option first and one or two arguments after it,
// control goes to runConverter and nothing below runs; otherwise the options are parsed and the
// server is run. A usage error exits with 2, an exception out of the server with 1, help and
// version with 0; else the status is what runServer returned.
int main(int argc, char** argv) {
    using namespace vistrello::server;
    namespace convert = vistrello::convert;
    // A converter of the server's own: nothing of the command line.
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == convert::kConverterOption)
        return convert::runConverter(
            argv[2], argc == 4 && std::string(argv[3]) == convert::kInContainerOption);
    QCoreApplication application(argc, argv);
    ServerOptions options;
    try {
        options = parseServerOptions(vistrello::convert::argumentsOf(argc, argv),
                                     vistrello::usableProcessors());
    } catch (const vistrello::convert::EUsage& error) {
        std::fprintf(
            stderr,
            "vistrello-server: %s\n%s\nTry 'vistrello-server --help' for more information.\n",
            error.what(), kServerUsageLine);
        return 2;
    }
    if (options.help) {
        std::cout << serverHelp();
        return 0;
    }
    if (options.version) {
        std::cout << "vistrello-server " VISTRELLO_VERSION "\n";
        return 0;
    }
    // A person reads a terminal; a log pipeline reads the rest.
    const StandardErrorLog log(
        options.logFormat.value_or(::isatty(STDERR_FILENO) ? LogFormat::Text : LogFormat::Json));
    std::error_code error;
    // The link names the running binary, whatever argv[0] says. This overload does not throw: a
    // failed read leaves an empty path for runServer.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    say(LogLevel::Info, "starting vistrello-server " VISTRELLO_VERSION);
    // log is declared outside this block, so it still exists when the handler below reports the
    // failure.
    try {
        const int status = runServer(options, self.string());
        say(LogLevel::Info, "stopped", {{"status", status}});
        return status;
    } catch (const std::exception& failure) {
        say(LogLevel::Error, failure.what());
        return 1;
    }
}
