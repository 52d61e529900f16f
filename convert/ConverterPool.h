#pragma once

// The program's side of its converters: each a process of its own (ConverterMain.h), handed
// one deck after the other as they come, what they report passed on as it comes, everything
// they are ended with the pool.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Channel.h"

namespace vistrello::convert {

// Told what becomes of each deck, by the number its source gave it; `converter` names the
// one at work on it, from 0.
class ConversionSink {
public:
    virtual ~ConversionSink() = default;
    virtual void started(std::size_t deck, int converter) = 0;
    virtual void counted(std::size_t deck, int converter, const Counted& count) = 0;
    virtual void pictured(std::size_t deck, int converter, const Pictured& picture) = 0;
    // Its video as it is recorded, and written whole, before it ends.
    virtual void recording(std::size_t, int, const Recording&) {}
    virtual void recorded(std::size_t, int, const Recorded&) {}
    // Every deck handed out ends once: with a failure, or with all its pictures.
    virtual void ended(std::size_t deck, const std::optional<Failure>& failure) = 0;
    // Where its converter's seconds went, told just before it ends, when it ended in one.
    virtual void timed(std::size_t, const DeckTimes&) {}
    // How many converters take decks now; and that one was started in another's place.
    virtual void convertersUp(int) {}
    virtual void restarted() {}
    // Converters in a row that ended before they could take a deck (0 once one does): each
    // is started again after a longer wait.
    virtual void failedStarts(int) {}
};

// Where the pool takes its decks from, as they come. Called on the pool's thread.
class DeckSource {
public:
    virtual ~DeckSource() = default;
    // How many converters are worth starting at once: no more than decks will come.
    virtual std::size_t expected() const = 0;
    // The next deck that waits, with its number; nothing when none waits now.
    virtual std::optional<std::pair<std::size_t, ConvertDeck>> next() = 0;
    virtual bool waiting() const = 0;
    // True once no deck will come any more: the pool returns when the last is done.
    virtual bool closed() const = 0;
    // Decks handed out that nobody wants any more: they end, and their converters with them.
    virtual std::vector<std::size_t> withdrawn() = 0;
    // Readable when one of the above may have changed; -1 when only the pool changes them.
    virtual int changed() const = 0;
};

// The memory one converter holds at a screen of that size (its X server, window manager and
// office, measured: 400 MiB at 1920x1080, 650 MiB at 3840x2160).
long long converterCost(int width, int height);
// The most converters, from 1, whose cost fits in `memory` bytes.
int convertersThatFit(long long memory, int width, int height);

class ConverterPool {
public:
    // `program` is started with kConverterOption and `arguments` as each converter; at most
    // `size` at once, each started afresh after `restartAfter` decks (0: never).
    ConverterPool(std::string program, int size, std::vector<std::string> arguments = {},
                  int restartAfter = 0)
        : program_(std::move(program)),
          arguments_(std::move(arguments)),
          size_(size),
          restartAfter_(restartAfter) {}

    // Converts every deck the source gives until it is closed and they are done, and returns
    // true; or false as soon as the descriptor `stop` can be read, with every converter ended
    // and the decks not ended left untold.
    bool run(DeckSource& source, ConversionSink& sink, int stop);
    // The decks of a list, numbered by their place in it.
    bool run(const std::vector<ConvertDeck>& decks, ConversionSink& sink, int stop);

private:
    std::string program_;
    std::vector<std::string> arguments_;
    int size_;
    int restartAfter_;
};

}  // namespace vistrello::convert
