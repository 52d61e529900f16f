#pragma once

// A working folder that a process holds while it uses it, so that one left by a process that
// was killed can be told from one in use, and removed by the next process that starts.

#include <string>

namespace vistrello {

class HeldFolder {
public:
    HeldFolder() = default;  // none
    // A new folder `parent`/`prefix`-PID-XXXXXX, mode 0700, held; nothing when it cannot be
    // made (errno says why).
    static HeldFolder make(const std::string& parent, const std::string& prefix);
    // Holds a folder another process made for this one, as long as the object lives.
    explicit HeldFolder(std::string path);
    ~HeldFolder();
    HeldFolder(HeldFolder&& other) noexcept;
    HeldFolder& operator=(HeldFolder&& other) noexcept;
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;

    const std::string& path() const { return path_; }
    bool made() const { return !path_.empty(); }
    // Removes the folder, whatever it holds, and lets go of it.
    void remove();

private:
    std::string path_;
    int fd_ = -1;
};

// Removes each `parent`/`prefix`-PID-* folder whose process is gone and that no process holds.
void removeAbandoned(const std::string& parent, const std::string& prefix);

}  // namespace vistrello
