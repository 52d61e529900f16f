#include "ConverterPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>

#include "ChildProcess.h"
#include "ConverterFolder.h"
#include "ConverterMain.h"

namespace vistrello::convert {

namespace {

using namespace std::chrono_literals;

// A descriptor of ours, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            close();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// A converter at work: its folder, its process, its two pipes, and the deck it is at. The
// process ends before its folder goes.
struct Converter {
    ConverterFolder folder;
    ChildProcess process;
    Descriptor in;   // its standard input: the decks
    Descriptor out;  // its standard output: what it reports
    std::string buffer;
    std::optional<std::size_t> deck;
    // When it was handed its deck, and how far it has got: the deck's time grows with them.
    std::chrono::steady_clock::time_point handed;
    int slides = 0;
    int pictures = 0;
};

// The slides or pictures its deck has so far, and the seconds the deck may take with them.
int grownBy(const Converter& converter) { return std::max(converter.slides, converter.pictures); }
int secondsAllowed(const Converter& converter, const DeckOptions& options) {
    return options.timeout + kSecondsAPicture * grownBy(converter);
}

std::chrono::steady_clock::time_point deadlineOf(const Converter& converter,
                                                 const DeckOptions& options) {
    return converter.handed + std::chrono::seconds(secondsAllowed(converter, options));
}

Failure timedOut(const Converter& converter, const DeckOptions& options) {
    return {FailureKind::LimitReached,
            "it was not done in the " + std::to_string(secondsAllowed(converter, options)) +
                " s it may take (" + std::to_string(options.timeout) + " s, and " +
                std::to_string(kSecondsAPicture) + " s for each of its " +
                std::to_string(grownBy(converter)) + " slides or pictures): its office was ended"};
}

Converter startConverter(const std::string& program) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        throw Exception(std::string("cannot start a converter: ") + std::strerror(errno));
    Descriptor inRead(in[0]), inWrite(in[1]);
    if (::pipe2(out, O_CLOEXEC) != 0)
        throw Exception(std::string("cannot start a converter: ") + std::strerror(errno));
    Descriptor outRead(out[0]), outWrite(out[1]);
    ConverterFolder folder = ConverterFolder::make();
    ChildSpec spec;
    spec.arguments = {program, kConverterOption, folder.path()};
    spec.descriptors = {{inRead.get(), 0}, {outWrite.get(), 1}, {STDERR_FILENO, 2}};
    // Told to stop, as by Ctrl-C, if the program dies: it ends its office and screen. The pool
    // runs on the thread that lives as long as the program.
    spec.dieWithParent = true;
    Converter converter;
    converter.folder = std::move(folder);
    converter.process = ChildProcess(spec);
    converter.in = std::move(inWrite);
    converter.out = std::move(outRead);
    return converter;
}

// Closed input asks it to end once its deck is done; `force` asks at once. Bounded either way.
void endConverter(Converter& converter, bool force) {
    converter.in.close();
    if (force) converter.process.signal(SIGTERM);
    // It ends its office and its screen first.
    if (!converter.process.waitFor(20s)) converter.process.kill();
    converter.out.close();
}

void send(Converter& converter, const ToConverter& message) {
    const std::string line = encode(message);
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t wrote = ::write(converter.in.get(), line.data() + done, line.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        // It is gone; its end of file tells the rest.
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

}  // namespace

bool ConverterPool::run(const std::vector<ConvertDeck>& decks, ConversionSink& sink, int stop) {
    std::deque<std::size_t> pending;
    for (std::size_t i = 0; i < decks.size(); ++i) pending.push_back(i);
    std::vector<std::unique_ptr<Converter>> converters;
    const auto wanted =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(size_, 1)), pending.size());
    const auto fail = [&](std::size_t deck, const Failure& failure) { sink.ended(deck, failure); };
    for (std::size_t i = 0; i < wanted; ++i) {
        try {
            converters.push_back(std::make_unique<Converter>(startConverter(program_)));
        } catch (const Exception& error) {
            for (const std::size_t deck : pending)
                sink.ended(deck, Failure{error.kind(), error.what()});
            return true;
        }
    }

    const auto handOut = [&](Converter& converter, int slot) {
        if (pending.empty()) {
            converter.in.close();
            return;
        }
        converter.deck = pending.front();
        pending.pop_front();
        converter.handed = std::chrono::steady_clock::now();
        converter.slides = converter.pictures = 0;
        send(converter, decks[*converter.deck]);
        sink.started(*converter.deck, slot);
    };
    // A converter that died, said what it should not or took too long: its deck fails, the
    // others go on.
    const auto replace = [&](std::size_t slot, const Failure& failure) {
        Converter& converter = *converters[slot];
        const auto deck = converter.deck;
        converter.deck.reset();
        endConverter(converter, true);
        if (deck) fail(*deck, failure);
        if (pending.empty()) return;
        try {
            *converters[slot] = startConverter(program_);
        } catch (const Exception& error) {
            while (!pending.empty()) {
                fail(pending.front(), {FailureKind::Failed, error.what()});
                pending.pop_front();
            }
        }
    };
    // One message of a converter; false when it was none it may send now.
    const auto heard = [&](std::size_t slot, const FromConverter& message) {
        Converter& converter = *converters[slot];
        const int id = static_cast<int>(slot);
        if (std::holds_alternative<Ready>(message)) {
            if (converter.deck) return false;
            handOut(converter, id);
        } else if (const auto* fatal = std::get_if<Fatal>(&message)) {
            if (!converter.deck && !pending.empty()) {
                converter.deck = pending.front();
                pending.pop_front();
            }
            if (converter.deck) sink.ended(*converter.deck, fatal->failure);
            converter.deck.reset();
        } else if (!converter.deck) {
            return false;
        } else if (const auto* count = std::get_if<Counted>(&message)) {
            converter.slides = count->slides;
            sink.counted(*converter.deck, id, *count);
        } else if (const auto* picture = std::get_if<Pictured>(&message)) {
            ++converter.pictures;
            sink.pictured(*converter.deck, id, *picture);
        } else if (const auto* ended = std::get_if<Ended>(&message)) {
            const std::size_t deck = *converter.deck;
            converter.deck.reset();
            sink.ended(deck, ended->failed ? std::optional(ended->failure) : std::nullopt);
            handOut(converter, id);
        }
        return true;
    };

    for (;;) {
        std::vector<pollfd> waits{{stop, POLLIN, 0}};
        bool anyRunning = false;
        // Woken for the first deck that may be past its time.
        auto wake = std::chrono::steady_clock::time_point::max();
        for (const auto& converter : converters) {
            waits.push_back({converter->out.get(), POLLIN, 0});
            anyRunning = anyRunning || converter->out.get() >= 0;
            if (converter->deck)
                wake = std::min(wake, deadlineOf(*converter, decks[*converter->deck].options));
        }
        if (!anyRunning) return true;
        int timeout = -1;
        if (wake != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                wake - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) break;
        if (waits[0].revents & POLLIN) break;
        for (std::size_t slot = 0; slot < converters.size(); ++slot) {
            Converter& converter = *converters[slot];
            if (!converter.deck) continue;
            const DeckOptions& options = decks[*converter.deck].options;
            if (std::chrono::steady_clock::now() >= deadlineOf(converter, options)) {
                replace(slot, timedOut(converter, options));
                waits[slot + 1].revents = 0;
            }
        }
        for (std::size_t slot = 0; slot < converters.size(); ++slot) {
            Converter& converter = *converters[slot];
            if (converter.out.get() < 0 || !(waits[slot + 1].revents & (POLLIN | POLLHUP)))
                continue;
            char chunk[4096];
            const ssize_t got = ::read(converter.out.get(), chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                replace(slot, {FailureKind::Failed, "its converter ended unexpectedly"});
                continue;
            }
            converter.buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t end;
            while (converter.out.get() >= 0 &&
                   (end = converter.buffer.find('\n')) != std::string::npos) {
                const std::string line = converter.buffer.substr(0, end);
                converter.buffer.erase(0, end + 1);
                try {
                    if (!heard(slot, decodeFromConverter(line)))
                        replace(slot, {FailureKind::Failed, "its converter spoke out of turn"});
                } catch (const EChannel& error) {
                    replace(slot, {FailureKind::Failed,
                                   std::string("its converter sent what is no message: ") +
                                       error.what()});
                }
            }
            if (converter.buffer.size() > kLongestLine)
                replace(slot,
                        {FailureKind::Failed, "its converter sent a line longer than any message"});
        }
    }
    for (auto& converter : converters) endConverter(*converter, true);
    return false;
}

}  // namespace vistrello::convert
