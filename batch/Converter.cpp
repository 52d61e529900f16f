#include "Converter.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <string>

#include "DeckJob.h"
#include "PrivateScreen.h"

namespace vistrello::batch {

namespace {

std::atomic<bool> stopping = false;

void say(const std::string& line) { std::cout << line << '\n' << std::flush; }

}  // namespace

int runConverter(const BatchOptions& options) {
    // Ctrl-C reaches the whole terminal's group: the program decides, and tells us with
    // SIGTERM.
    std::signal(SIGINT, SIG_IGN);
    struct sigaction term {};
    term.sa_handler = [](int) { stopping = true; };
    sigaction(SIGTERM, &term, nullptr);
    try {
        const PrivateScreen screen(options.width, options.height);
        const auto services = makeConverterServices();
        // Stopped, the office gives up within a moment, also inside a long load.
        services->show->giveUpWhen([] { return stopping.load(); });
        say("ready");
        std::string line;
        while (!stopping && std::getline(std::cin, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const DeckJob job{line.substr(0, tab), line.substr(tab + 1), options.prefix,
                              options.overwrite, options.steps};
            const DeckOutcome outcome =
                convertDeck(*services, job,
                            {[](int slides) { say("count\t" + std::to_string(slides)); },
                             [](const WrittenPicture& picture) {
                                 say("picture\t" + std::to_string(picture.slide) + "\t" +
                                     std::to_string(picture.step) + "\t" + picture.path);
                             }});
            if (stopping) break;
            say("end\t" + outcome.error);
        }
        services->show->giveUpWhen({});
    } catch (const std::exception& error) {
        // The screen or the office could not be had: the program tells the next deck.
        say(std::string("fatal\t") + error.what());
        return 1;
    }
    return 0;
}

}  // namespace vistrello::batch
