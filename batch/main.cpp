// vistrello-batch: every slide of many presentations as JPEG pictures, from a script.
#include <unistd.h>

#include <QCoreApplication>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "Batch.h"
#include "BatchOptions.h"
#include "ConverterMain.h"
#include "Processors.h"

int main(int argc, char** argv) {
    using namespace vistrello::batch;
    // A converter of the program's own, on its private screen: nothing of the command line.
    if (argc == 3 && std::string(argv[1]) == vistrello::convert::kConverterOption)
        return vistrello::convert::runConverter(argv[2]);
    QCoreApplication application(argc, argv);
    BatchOptions options;
    try {
        options = parseBatchOptions(argumentsOf(argc, argv), vistrello::usableProcessors());
    } catch (const EUsage& error) {
        std::fprintf(
            stderr, "vistrello-batch: %s\n%s\nTry 'vistrello-batch --help' for more information.\n",
            error.what(), kUsageLine);
        return 2;
    }
    if (options.help) {
        std::cout << batchHelp();
        return 0;
    }
    if (options.version) {
        std::cout << "vistrello-batch " VISTRELLO_VERSION "\n";
        return 0;
    }
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    try {
        return runBatch(options, self.string());
    } catch (const EUsage& failure) {
        // What the command line names cannot be run: a folder of no presentation.
        std::fprintf(stderr, "vistrello-batch: %s\n", failure.what());
        return 2;
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "vistrello-batch: %s\n", failure.what());
        return 1;
    }
}
