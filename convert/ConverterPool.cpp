#include "ConverterPool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "ChildProcess.h"
#include "ConverterFolder.h"
#include "ConverterMain.h"
#include "PictureShape.h"

namespace vistrello::convert {

long long converterCost(int width, int height) { return (320LL << 20) + 40LL * width * height; }

int convertersThatFit(long long memory, int width, int height) {
    const PixelSize screen = screenFor({width, height});
    return static_cast<int>(
        std::clamp<long long>(memory / converterCost(screen.width, screen.height), 1, 1 << 20));
}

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

// A converter: its folder, its process, its two pipes, and the deck it is at. The process
// ends before its folder goes.
struct Converter {
    ConverterFolder folder;
    ChildProcess process;
    Descriptor in;   // its standard input: the decks
    Descriptor out;  // its standard output: what it reports
    std::string buffer;
    bool ready = false;  // it said so, and takes decks
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int done = 0;  // decks it ended
    std::optional<std::size_t> deck;
    DeckOptions options;  // its deck's
    int decks = 0;        // handed to it so far
    // When it was handed its deck, and how far it has got: the deck's time grows with them.
    std::chrono::steady_clock::time_point handed;
    int slides = 0;
    int pictures = 0;
    // Once it is asked to end: when it is killed if it has not.
    std::chrono::steady_clock::time_point dies;
};

// The slides or pictures its deck has so far, and the seconds the deck may take with them.
int grownBy(const Converter& converter) { return std::max(converter.slides, converter.pictures); }
// A video also plays the show for its own length, which its converter bounds.
int videoSeconds(const Converter& converter) {
    return converter.options.video.empty() ? 0 : converter.options.maxVideoSeconds;
}
int secondsAllowed(const Converter& converter) {
    return converter.options.timeout + kSecondsAPicture * grownBy(converter) +
           videoSeconds(converter);
}

std::chrono::steady_clock::time_point deadlineOf(const Converter& converter) {
    return converter.handed + std::chrono::seconds(secondsAllowed(converter));
}

Failure timedOut(const Converter& converter) {
    return {FailureKind::LimitReached,
            "it was not done in the " + std::to_string(secondsAllowed(converter)) +
                " s it may take (" + std::to_string(converter.options.timeout) + " s, and " +
                std::to_string(kSecondsAPicture) + " s for each of its " +
                std::to_string(grownBy(converter)) + " slides or pictures" +
                (videoSeconds(converter) ? ", and the " + std::to_string(videoSeconds(converter)) +
                                               " s its show may play"
                                         : "") +
                "): its office was ended"};
}

// It says so as soon as it runs: its screen and office come with its first deck.
constexpr auto kReadyWithin = 30s;

std::unique_ptr<Converter> startConverter(const std::string& program,
                                          const std::vector<std::string>& arguments) {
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
    spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
    spec.descriptors = {{inRead.get(), 0}, {outWrite.get(), 1}, {STDERR_FILENO, 2}};
    // Told to stop, as by Ctrl-C, if the program dies: it ends its office and screen. The pool
    // runs on a thread that lives as long as the program.
    spec.dieWithParent = true;
    auto converter = std::make_unique<Converter>();
    converter->folder = std::move(folder);
    converter->process = ChildProcess(spec);
    converter->in = std::move(inWrite);
    converter->out = std::move(outRead);
    return converter;
}

// Closed input asks it to end once its deck is done; `force` asks at once, also of one that was
// stopped (SIGSTOP), which goes on to end as asked.
void askToEnd(Converter& converter, bool force) {
    converter.in.close();
    if (!force) return;
    converter.process.signal(SIGTERM);
    converter.process.signal(SIGCONT);
}

// Asks, and waits until it has ended; bounded either way.
void endConverter(Converter& converter, bool force) {
    askToEnd(converter, force);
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

// The decks of a list, all known from the start.
class ListSource : public DeckSource {
public:
    explicit ListSource(const std::vector<ConvertDeck>& decks) : decks_(decks) {}
    std::size_t expected() const override { return decks_.size() - next_; }
    std::optional<std::pair<std::size_t, ConvertDeck>> next() override {
        if (next_ == decks_.size()) return std::nullopt;
        const std::size_t deck = next_++;
        return std::pair{deck, decks_[deck]};
    }
    bool waiting() const override { return next_ < decks_.size(); }
    bool closed() const override { return true; }
    std::vector<std::size_t> withdrawn() override { return {}; }
    int changed() const override { return -1; }

private:
    const std::vector<ConvertDeck>& decks_;
    std::size_t next_ = 0;
};

// One run of the pool: its converters in their slots, and those asked to end.
class PoolRun {
public:
    PoolRun(const std::string& program, const std::vector<std::string>& arguments, int size,
            int restartAfter, DeckSource& source, ConversionSink& sink)
        : program_(program),
          arguments_(arguments),
          restartAfter_(restartAfter),
          source_(source),
          sink_(sink),
          slots_(std::min<std::size_t>(static_cast<std::size_t>(std::max(size, 1)),
                                       source.expected())),
          startAt_(slots_.size()) {}

    bool run(int stop) {
        for (std::size_t slot = 0; slot < slots_.size(); ++slot)
            if (!start(slot)) return true;
        for (;;) {
            for (const std::size_t deck : source_.withdrawn())
                for (std::size_t slot = 0; slot < slots_.size(); ++slot)
                    if (slots_[slot] && slots_[slot]->deck == deck)
                        replace(slot, {FailureKind::Stopped, "it was withdrawn"});
            handOut();
            reap(false);
            const bool anyRunning = std::any_of(slots_.begin(), slots_.end(),
                                                [](const auto& each) { return each != nullptr; });
            if (!anyRunning && !source_.waiting() && source_.closed() && dying_.empty())
                return true;
            if (!wait(stop)) break;
        }
        for (auto& converter : slots_)
            if (converter) endConverter(*converter, true);
        reap(true);
        return false;
    }

private:
    // A converter in an empty slot; false when none could be started, its waiting decks then
    // failed.
    bool start(std::size_t slot) {
        try {
            slots_[slot] = startConverter(program_, arguments_);
            return true;
        } catch (const Exception& error) {
            while (const auto deck = source_.next())
                sink_.ended(deck->first, Failure{error.kind(), error.what()});
            if (!source_.closed()) failedStart(slot);
            return false;
        }
    }

    // One more in a row that could not take a deck: its slot is started again after 0.5 s,
    // then 1, 2, ... up to 30 s, so that a converter that cannot run does not run in a loop.
    void failedStart(std::size_t slot) {
        ++failedStarts_;
        sink_.failedStarts(failedStarts_);
        const auto wait = 500ms * (1 << std::min(failedStarts_ - 1, 6));
        startAt_[slot] =
            std::chrono::steady_clock::now() + std::min<std::chrono::milliseconds>(wait, 30s);
    }

    void countUp() {
        const auto up = std::count_if(slots_.begin(), slots_.end(),
                                      [](const auto& each) { return each && each->ready; });
        sink_.convertersUp(static_cast<int>(up));
    }

    // Each converter free for a deck is handed the next one; with none to come, it is let go.
    void handOut() {
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            // A source that stays open gets its converters back whether a deck waits or not.
            if (!slots_[slot] && now >= startAt_[slot] &&
                (source_.waiting() || !source_.closed())) {
                if (!start(slot)) continue;
                sink_.restarted();
            }
            Converter* converter = slots_[slot].get();
            if (!converter || !converter->ready || converter->deck || converter->in.get() < 0)
                continue;
            if (const auto deck = source_.next()) {
                converter->deck = deck->first;
                converter->options = deck->second.options;
                converter->handed = std::chrono::steady_clock::now();
                converter->slides = converter->pictures = 0;
                ++converter->decks;
                send(*converter, deck->second);
                sink_.started(deck->first, static_cast<int>(slot));
            } else if (source_.closed()) {
                converter->in.close();
            }
        }
    }

    // Asks the slot's converter to end, at once or once its deck is done; another takes its
    // place while it ends.
    // For a source that stays open, one that ends before it took a deck (it never said it was
    // ready, or could not have its screen or office) is a failed start: its slot waits before
    // another is started. A list of decks has each of them told at once instead.
    void retire(std::size_t slot, bool force, bool failed = false) {
        std::unique_ptr<Converter> converter = std::move(slots_[slot]);
        failed = failed || !converter->ready;
        askToEnd(*converter, force);
        converter->dies = std::chrono::steady_clock::now() + 20s;
        dying_.push_back(std::move(converter));
        countUp();
        if (failed && !source_.closed()) return failedStart(slot);
        if (!source_.closed() || source_.waiting()) {
            if (start(slot)) sink_.restarted();
        }
    }

    // A converter that died, said what it should not or took too long: its deck fails, the
    // others go on.
    void replace(std::size_t slot, const Failure& failure) {
        const auto deck = slots_[slot]->deck;
        slots_[slot]->deck.reset();
        retire(slot, true);
        if (deck) sink_.ended(*deck, failure);
    }

    // One that ended or stalled before it was ready is a failed start. A list of decks has
    // its next deck failed, as by one that says why: else a converter that cannot start would
    // be started again for ever.
    void notStarted(std::size_t slot, const std::string& why) {
        const auto next = source_.closed() ? source_.next() : std::nullopt;
        retire(slot, true, true);
        if (next) sink_.ended(next->first, Failure{FailureKind::OfficeUnavailable, why});
    }

    // Those that ended are gone, with their folders; those past their time are killed.
    void reap(bool all) {
        const auto now = std::chrono::steady_clock::now();
        std::erase_if(dying_, [&](std::unique_ptr<Converter>& converter) {
            if (all) {
                endConverter(*converter, true);
                return true;
            }
            if (converter->process.running() && now < converter->dies) return false;
            converter->process.kill();
            return true;
        });
    }

    // One message of a converter; false when it was none it may send now.
    bool heard(std::size_t slot, const FromConverter& message) {
        Converter& converter = *slots_[slot];
        const int id = static_cast<int>(slot);
        if (std::holds_alternative<Ready>(message)) {
            if (converter.ready) return false;
            converter.ready = true;
            countUp();
        } else if (const auto* fatal = std::get_if<Fatal>(&message)) {
            // It ends: what it could not do fails its deck, or the next, not every one after.
            std::optional<std::size_t> deck = converter.deck;
            if (!deck)
                if (auto next = source_.next()) deck = next->first;
            converter.deck.reset();
            if (deck) sink_.ended(*deck, fatal->failure);
            // No deck goes to it any more; another takes its place.
            retire(slot, false, converter.done == 0);
            return true;
        } else if (!converter.deck) {
            return false;
        } else if (const auto* count = std::get_if<Counted>(&message)) {
            converter.slides = count->slides;
            sink_.counted(*converter.deck, id, *count);
        } else if (const auto* picture = std::get_if<Pictured>(&message)) {
            ++converter.pictures;
            sink_.pictured(*converter.deck, id, *picture);
        } else if (const auto* recording = std::get_if<Recording>(&message)) {
            sink_.recording(*converter.deck, id, *recording);
        } else if (const auto* video = std::get_if<Recorded>(&message)) {
            sink_.recorded(*converter.deck, id, *video);
        } else if (const auto* ended = std::get_if<Ended>(&message)) {
            const std::size_t deck = *converter.deck;
            converter.deck.reset();
            ++converter.done;
            if (std::exchange(failedStarts_, 0) > 0) sink_.failedStarts(0);
            sink_.timed(deck, ended->times);
            sink_.ended(deck, ended->failed ? std::optional(ended->failure) : std::nullopt);
            // One that ends now gets no deck more, whenever its end is seen; whatever an office
            // keeps from deck to deck is let go now and then.
            if (ended->last || (restartAfter_ > 0 && converter.decks >= restartAfter_))
                retire(slot, false);
        }
        return true;
    }

    // Waits for what converters say, for the source, or for the first deck that may be past its
    // time; false once `stop` can be read.
    bool wait(int stop) {
        std::vector<pollfd> waits{{stop, POLLIN, 0}, {source_.changed(), POLLIN, 0}};
        auto wake = std::chrono::steady_clock::time_point::max();
        for (const auto& converter : slots_) {
            waits.push_back({converter ? converter->out.get() : -1, POLLIN, 0});
            if (converter && converter->deck) wake = std::min(wake, deadlineOf(*converter));
            if (converter && !converter->ready)
                wake = std::min(wake, converter->started + kReadyWithin);
        }
        for (std::size_t slot = 0; slot < slots_.size(); ++slot)
            if (!slots_[slot] && startAt_[slot] > std::chrono::steady_clock::now() &&
                (source_.waiting() || !source_.closed()))
                wake = std::min(wake, startAt_[slot]);
        for (const auto& converter : dying_) {
            waits.push_back({converter->out.get(), POLLIN, 0});
            wake =
                std::min(wake, std::min(converter->dies, std::chrono::steady_clock::now() + 100ms));
        }
        int timeout = -1;
        if (wake != std::chrono::steady_clock::time_point::max()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                wake - std::chrono::steady_clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
        }
        if (::poll(waits.data(), waits.size(), timeout) < 0 && errno != EINTR) return false;
        if (waits[0].revents & POLLIN) return false;
        // What is said already by a converter past its time is heard first.
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            const auto& revents = waits[slot + 2].revents;
            if (slots_[slot] && (revents & (POLLIN | POLLHUP))) read(slot);
        }
        for (std::size_t slot = 0; slot < slots_.size(); ++slot) {
            const auto now = std::chrono::steady_clock::now();
            if (slots_[slot] && slots_[slot]->deck && now >= deadlineOf(*slots_[slot]))
                replace(slot, timedOut(*slots_[slot]));
            else if (slots_[slot] && !slots_[slot]->ready &&
                     now >= slots_[slot]->started + kReadyWithin)
                notStarted(slot, "its converter did not start within " +
                                     std::to_string(kReadyWithin.count()) + " s");
        }
        // Those ending may still say a line: it is read and let go, so that none of them waits
        // on a full pipe.
        for (std::size_t i = 0; i < dying_.size() && slots_.size() + 2 + i < waits.size(); ++i)
            if (waits[slots_.size() + 2 + i].revents & (POLLIN | POLLHUP)) {
                char chunk[4096];
                if (::read(dying_[i]->out.get(), chunk, sizeof chunk) <= 0) dying_[i]->out.close();
            }
        return true;
    }

    void read(std::size_t slot) {
        Converter& converter = *slots_[slot];
        char chunk[4096];
        const ssize_t got = ::read(converter.out.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) return;
        if (got <= 0) {
            // Let go with no deck to come, it has ended as asked.
            if (!converter.deck && converter.in.get() < 0) return retire(slot, false);
            if (!converter.ready) return notStarted(slot, "its converter ended as it started");
            replace(slot, {FailureKind::Failed, "its converter ended unexpectedly"});
            return;
        }
        converter.buffer.append(chunk, static_cast<std::size_t>(got));
        std::size_t end;
        while (slots_[slot].get() == &converter &&
               (end = converter.buffer.find('\n')) != std::string::npos) {
            const std::string line = converter.buffer.substr(0, end);
            converter.buffer.erase(0, end + 1);
            try {
                if (!heard(slot, decodeFromConverter(line)))
                    replace(slot, {FailureKind::Failed, "its converter spoke out of turn"});
            } catch (const EChannel& error) {
                replace(slot,
                        {FailureKind::Failed,
                         std::string("its converter sent what is no message: ") + error.what()});
            }
        }
        if (slots_[slot].get() == &converter && converter.buffer.size() > kLongestLine)
            replace(slot,
                    {FailureKind::Failed, "its converter sent a line longer than any message"});
    }

    const std::string& program_;
    const std::vector<std::string>& arguments_;
    const int restartAfter_;
    DeckSource& source_;
    ConversionSink& sink_;
    std::vector<std::unique_ptr<Converter>> slots_;
    std::vector<std::chrono::steady_clock::time_point> startAt_;  // an empty slot's next start
    std::vector<std::unique_ptr<Converter>> dying_;
    int failedStarts_ = 0;  // in a row
};

}  // namespace

bool ConverterPool::run(DeckSource& source, ConversionSink& sink, int stop) {
    return PoolRun(program_, arguments_, size_, restartAfter_, source, sink).run(stop);
}

bool ConverterPool::run(const std::vector<ConvertDeck>& decks, ConversionSink& sink, int stop) {
    ListSource source(decks);
    return run(source, sink, stop);
}

}  // namespace vistrello::convert
