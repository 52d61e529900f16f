#pragma once

// The program's side of its converters: each a process of its own (ConverterMain.h), handed
// one deck after the other, what they report passed on as it comes, everything they are
// ended with the pool.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Channel.h"

namespace vistrello::convert {

// Told what becomes of each deck, by its index in the list the pool was given; `converter`
// names the one at work on it, from 0.
class ConversionSink {
public:
    virtual ~ConversionSink() = default;
    virtual void started(std::size_t deck, int converter) = 0;
    virtual void counted(std::size_t deck, int converter, const Counted& count) = 0;
    virtual void pictured(std::size_t deck, int converter, const Pictured& picture) = 0;
    // Every deck ends once: with a failure, or with all its pictures.
    virtual void ended(std::size_t deck, const std::optional<Failure>& failure) = 0;
};

class ConverterPool {
public:
    // `program` is started with kConverterOption as each converter; at most `size` at once.
    ConverterPool(std::string program, int size) : program_(std::move(program)), size_(size) {}

    // Converts every deck, and returns true; or false as soon as the descriptor `stop` can be
    // read, with every converter ended and the decks not ended left untold.
    bool run(const std::vector<ConvertDeck>& decks, ConversionSink& sink, int stop);

private:
    std::string program_;
    int size_;
};

}  // namespace vistrello::convert
