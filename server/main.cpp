// vistrello-server: a presentation sent over HTTP answered with its show's pictures.
#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "ConverterMain.h"
#include "DeckRequest.h"
#include "Processors.h"
#include "Server.h"
#include "ServerOptions.h"

// The same executable plays two parts: started with kConverterOption and one or two more arguments
// it is a converter, otherwise the server. The converter's case comes first, before the command
// line is parsed, which knows no such option.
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
        // Status 2 marks a wrong command line, apart from the 1 for a server that fails.
        return 2;
    }
    // With both --help and --version given, the help wins.
    if (options.help) {
        std::cout << serverHelp();
        return 0;
    }
    if (options.version) {
        std::cout << "vistrello-server " VISTRELLO_VERSION "\n";
        return 0;
    }
    std::error_code error;
    // The link leads to the running executable itself, where argv[0] may be a bare name found
    // through PATH.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    try {
        return runServer(options, self.string());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vistrello-server: %s\n", failure.what());
        return 1;
    }
}
