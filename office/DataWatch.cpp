/*
 * A background thread sums the data of a process tree every 100 ms and keeps the highest total.
 * The atomic peak can be read or reset without waiting for a sample, while the mutex and condition
 * let a stop cut the pause short. Stopping joins the thread, so the peak no longer changes
 * afterwards.
 */
#include "DataWatch.h"

#include <chrono>
#include <filesystem>
#include <fstream>

namespace vistrello::impress {

unsigned long long dataOfTree(pid_t root) {
    unsigned long long total = 0;
    const std::string proc = "/proc/" + std::to_string(root);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            total += std::strtoull(line.c_str() + 7, nullptr, 10) << 10;
    // A child is listed under the thread that started it.
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t child; children >> child;) total += dataOfTree(child);
    }
    return total;
}

std::string sizeText(unsigned long long bytes) {
    constexpr unsigned long long kMiB = 1ull << 20, kGiB = 1ull << 30;
    // Only whole GiB are written as such: 1.5 GiB gives "1536 MiB", and a part of a MiB is
    // dropped.
    return bytes % kGiB == 0 ? std::to_string(bytes / kGiB) + " GiB"
                             : std::to_string(bytes / kMiB) + " MiB";
}

DataWatch::DataWatch(pid_t root, unsigned long long limit) : limit_(limit) {
    thread_ = std::thread([this, root] {
        std::unique_lock lock(mutex_);
        do {
            const unsigned long long now = dataOfTree(root);
            if (now > peak_) peak_ = now;
        } while (
            !stop_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopping_; }));
    });
}

DataWatch::~DataWatch() { stop(); }

void DataWatch::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (thread_.joinable()) thread_.join();
}

std::optional<std::string> DataWatch::limitReached() const {
    if (peak_ < limit_ / 2) return std::nullopt;
    return "LibreOffice needed more memory for it than the " + sizeText(limit_) + " it may have";
}

}  // namespace vistrello::impress
