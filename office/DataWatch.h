#pragma once

// How much data an office's processes have, against the most they may have (RLIMIT_DATA):
// sampled while it runs, so that a deck that failed as its office reached the bound can be
// told apart from one that failed otherwise.

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace vistrello::impress {

// The data of `root` and of every process under it, in bytes: what RLIMIT_DATA bounds.
unsigned long long dataOfTree(pid_t root);

// "2 GiB", "1536 MiB".
std::string sizeText(unsigned long long bytes);

class DataWatch {
public:
    // Samples the processes from `root` down every 100 ms until it is destroyed.
    DataWatch(pid_t root, unsigned long long limit);
    ~DataWatch();
    DataWatch(const DataWatch&) = delete;
    DataWatch& operator=(const DataWatch&) = delete;

    // Forgets what was seen so far: a new deck begins.
    void restart() { peak_ = 0; }
    // Samples no more, as the office is gone: what was seen stays.
    void stop();
    // Why a deck whose office ended or froze failed, when the most seen since was half the
    // limit or more: the allocation the kernel refused, and the office did not survive, may
    // have been large, and it came between two samples.
    std::optional<std::string> limitReached() const;

private:
    const unsigned long long limit_;
    std::atomic<unsigned long long> peak_ = 0;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vistrello::impress
