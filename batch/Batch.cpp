#include "Batch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <thread>
#include <vector>

#include "DeckPlan.h"
#include "Progress.h"
#include "WrittenPicture.h"

namespace vistrello::batch {

namespace {

using namespace std::chrono_literals;

// Ctrl-C and SIGTERM wake the loop through this pipe.
int signalPipe[2] = {-1, -1};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Converter {
    pid_t pid = -1;
    int in = -1;   // its standard input: the decks
    int out = -1;  // its standard output: what it reports
    std::string buffer;
    int deck = -1;  // the deck it converts, or -1
    double started = 0;
};

Converter startConverter(const std::string& self, const BatchOptions& options) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw Exception(std::string("cannot start a converter: ") + std::strerror(errno));
    std::vector<std::string> arguments{
        self, "--worker",
        "--size=" + std::to_string(options.width) + "x" + std::to_string(options.height),
        "--prefix=" + options.prefix};
    if (options.overwrite) arguments.push_back("--overwrite");
    if (options.steps) arguments.push_back("--steps");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Told to stop, as by Ctrl-C, if the program dies: it ends its office and screen.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(self.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    if (pid < 0) {
        ::close(in[1]);
        ::close(out[0]);
        throw Exception(std::string("cannot start a converter: ") + std::strerror(errno));
    }
    Converter converter;
    converter.pid = pid;
    converter.in = in[1];
    converter.out = out[0];
    return converter;
}

void endConverter(Converter& converter, bool force) {
    if (converter.in >= 0) ::close(converter.in);
    converter.in = -1;
    if (converter.pid > 0) {
        if (force) ::kill(converter.pid, SIGTERM);
        // It ends its office and its screen; bounded, then by force.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (::waitpid(converter.pid, nullptr, WNOHANG) != converter.pid) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(converter.pid, SIGKILL);
                ::waitpid(converter.pid, nullptr, 0);
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    converter.pid = -1;
    if (converter.out >= 0) ::close(converter.out);
    converter.out = -1;
}

// SLIDE <tab> STEP <tab> PATH, as the converter says it.
WrittenPicture pictureOf(const std::string& line) {
    const auto first = line.find('\t'), second = line.find('\t', first + 1);
    if (second == std::string::npos) throw Exception("a converter spoke out of turn: " + line);
    return {std::stoi(line.substr(0, first)), std::stoi(line.substr(first + 1, second - first - 1)),
            line.substr(second + 1)};
}

// A slide built is its file; a step is its file, slide and step.
void printJson(const DeckReport& report, const std::vector<WrittenPicture>& pictures) {
    QJsonArray files;
    for (const auto& picture : pictures)
        if (picture.step < 0)
            files.append(QString::fromStdString(picture.path));
        else
            files.append(QJsonObject{{"file", QString::fromStdString(picture.path)},
                                     {"slide", picture.slide},
                                     {"step", picture.step}});
    QJsonObject object{
        {"deck", QString::fromStdString(report.deck)},
        {"folder", QString::fromStdString(report.folder)},
        {"slides", report.slides},
        {"pictures", files},
        {"seconds", report.seconds},
        {"error", report.error.empty() ? QJsonValue(QJsonValue::Null)
                                       : QJsonValue(QString::fromStdString(report.error))}};
    std::cout << QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString() << '\n'
              << std::flush;
}

}  // namespace

int runBatch(const BatchOptions& options, const std::string& self) {
    const double begun = now();
    if (options.output) {
        std::error_code error;
        std::filesystem::create_directories(*options.output, error);
        if (error)
            throw Exception("cannot create the folder " + *options.output + ": " + error.message());
    }
    const std::vector<PlannedDeck> plan = planDecks(expandDecks(options.decks), options.output);
    Progress progress(stderr, ::isatty(STDERR_FILENO) == 1, options.quiet);
    std::vector<DeckReport> reports(plan.size());
    std::vector<std::vector<WrittenPicture>> pictures(plan.size());
    std::deque<int> pending;
    int failures = 0, written = 0;

    const auto finish = [&](int index, const std::string& error) {
        DeckReport& report = reports[static_cast<std::size_t>(index)];
        report.deck = plan[static_cast<std::size_t>(index)].deck;
        report.folder = plan[static_cast<std::size_t>(index)].folder;
        report.error = error;
        report.pictures = static_cast<int>(pictures[static_cast<std::size_t>(index)].size());
        if (!error.empty()) ++failures;
        written += report.pictures;
        progress.ended(report);
        if (options.json) printJson(report, pictures[static_cast<std::size_t>(index)]);
    };

    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (!plan[i].refusal.empty())
            finish(static_cast<int>(i), plan[i].refusal);
        else if (plan[i].deck.find_first_of("\t\n") != std::string::npos)
            finish(static_cast<int>(i), "its name holds a tab or a line break");
        else
            pending.push_back(static_cast<int>(i));
    }

    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
    struct sigaction stop {};
    stop.sa_handler = [](int) { [[maybe_unused]] auto w = ::write(signalPipe[1], "x", 1); };
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<Converter> converters;
    const int wanted = std::min<int>(options.jobs, static_cast<int>(pending.size()));
    for (int i = 0; i < wanted; ++i) converters.push_back(startConverter(self, options));

    const auto handOut = [&](Converter& converter, int slot) {
        if (pending.empty()) {
            ::close(converter.in);
            converter.in = -1;
            return;
        }
        converter.deck = pending.front();
        pending.pop_front();
        converter.started = now();
        const PlannedDeck& deck = plan[static_cast<std::size_t>(converter.deck)];
        const std::string line = deck.deck + "\t" + deck.folder + "\n";
        if (::write(converter.in, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            // It is gone; what it said last tells why, at its end of file.
        }
        progress.started(slot, deck.deck, converter.started);
    };

    bool interrupted = false;
    for (;;) {
        std::vector<pollfd> waits{{signalPipe[0], POLLIN, 0}};
        for (const auto& converter : converters) waits.push_back({converter.out, POLLIN, 0});
        bool anyRunning = false;
        for (const auto& converter : converters) anyRunning = anyRunning || converter.out >= 0;
        if (!anyRunning) break;
        if (::poll(waits.data(), waits.size(), -1) < 0 && errno != EINTR) break;
        if (waits[0].revents & POLLIN) {
            interrupted = true;
            break;
        }
        for (std::size_t slot = 0; slot < converters.size(); ++slot) {
            Converter& converter = converters[slot];
            if (converter.out < 0 || !(waits[slot + 1].revents & (POLLIN | POLLHUP))) continue;
            char chunk[4096];
            const ssize_t got = ::read(converter.out, chunk, sizeof chunk);
            if (got <= 0) {
                // Gone without a word on its deck: that deck fails, the others go on.
                const int deck = converter.deck;
                endConverter(converter, false);
                if (deck >= 0) finish(deck, "its converter ended unexpectedly");
                if (!pending.empty()) converter = startConverter(self, options);
                continue;
            }
            converter.buffer.append(chunk, static_cast<std::size_t>(got));
            for (std::size_t end; (end = converter.buffer.find('\n')) != std::string::npos;) {
                const std::string line = converter.buffer.substr(0, end);
                converter.buffer.erase(0, end + 1);
                const auto tab = line.find('\t');
                const std::string word = line.substr(0, tab);
                const std::string rest = tab == std::string::npos ? "" : line.substr(tab + 1);
                if (word == "ready") {
                    handOut(converter, static_cast<int>(slot));
                } else if (word == "fatal") {
                    // The screen or the office could not be had: the next deck says why.
                    if (converter.deck < 0 && !pending.empty()) {
                        converter.deck = pending.front();
                        pending.pop_front();
                    }
                    if (converter.deck >= 0) finish(converter.deck, rest);
                    converter.deck = -1;
                } else if (word == "count" && converter.deck >= 0) {
                    reports[static_cast<std::size_t>(converter.deck)].slides = std::stoi(rest);
                    progress.counted(static_cast<int>(slot), std::stoi(rest));
                } else if (word == "picture" && converter.deck >= 0) {
                    const WrittenPicture picture = pictureOf(rest);
                    pictures[static_cast<std::size_t>(converter.deck)].push_back(picture);
                    progress.pictured(static_cast<int>(slot), picture.slide, now());
                } else if (word == "end" && converter.deck >= 0) {
                    reports[static_cast<std::size_t>(converter.deck)].seconds =
                        now() - converter.started;
                    const int deck = converter.deck;
                    converter.deck = -1;
                    finish(deck, rest);
                    handOut(converter, static_cast<int>(slot));
                }
            }
        }
    }
    for (auto& converter : converters) endConverter(converter, interrupted);
    if (interrupted) {
        std::fprintf(stderr, "vistrello-batch: interrupted\n");
        return 130;
    }
    progress.summary(static_cast<int>(plan.size()), written, failures, now() - begun);
    return failures > 0 ? 1 : 0;
}

}  // namespace vistrello::batch
