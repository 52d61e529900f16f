#pragma once

// Our office started on a thread of its own while the user chooses the deck: started, with
// Impress loaded, ready for the job to attach to; ended when no job takes it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vistrello::impress {

class OfficeProcess;

class OfficeStartAhead {
public:
    // `office` gives the office to start; it is called on the start's thread.
    explicit OfficeStartAhead(std::function<std::shared_ptr<OfficeProcess>()> office);
    ~OfficeStartAhead();
    OfficeStartAhead(const OfficeStartAhead&) = delete;
    OfficeStartAhead& operator=(const OfficeStartAhead&) = delete;

    // Returns at once.
    void begin();
    // Returns at once; the office started ahead, if any, ends on the start's thread.
    void notNeeded();
    // For the job: waits until a start under way is over, bounded by the start's own limits.
    // The office is then the job's.
    void take();
    // While it runs, the office is the start's: no job has it, and no show runs in it.
    bool running();

private:
    void run();

    std::function<std::shared_ptr<OfficeProcess>()> office_;
    std::mutex mutex_;
    std::condition_variable decided_;
    bool running_ = false;
    bool wanted_ = false;
    bool taken_ = false;
    std::thread thread_;
};

}  // namespace vistrello::impress
