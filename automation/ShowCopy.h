#pragma once

// The show copy of a ".ppt": made beside the deck, remembered for the run, removed at close.

#include <chrono>
#include <functional>
#include <string>

#include "Exceptions.h"
#include "ProgramState.h"

namespace vistrello {

// The temporary show copy could not be written.
class EShowCopyError : public Exception {
public:
    explicit EShowCopyError(const std::string& message)
        : Exception(message, FailureKind::FolderUnusable) {}
};

// A presentation with the extension ".PPT" in any letter case is shown through a copy
// named "QEL_PPT.pps" beside it.
bool needsShowCopy(const std::string& chosenPath);
std::string showCopyFileNameFor(const std::string& chosenPath);
// Whether `path` names such a copy.
bool isShowCopy(const std::string& path);
// Copies without ever writing through a link, fifo or device that has the copy's name. The
// copy gets the deck's mode less the umask from its creation: it is read by nobody who
// could not read the deck.
void writeShowCopy(const std::string& from, const std::string& to);

// The copy's name is the same for every deck of a folder: two jobs there, of one user on two
// displays or of two users in a shared folder, would replace each other's copy before their
// office has read it. Each holds this lock on the folder from before its copy is written
// until its office has loaded it; the other waits, bounded.
class ShowCopyLock {
public:
    ShowCopyLock() = default;
    // Waits up to `limit` for the lock on the folder of `copy`; `wait` passes the time
    // between tries (and may throw, to stop the job). Throws when it stays taken.
    ShowCopyLock(const std::string& copy, std::chrono::milliseconds limit,
                 const std::function<void(std::chrono::milliseconds)>& wait);
    ShowCopyLock(ShowCopyLock&& other) noexcept;
    ShowCopyLock& operator=(ShowCopyLock&& other) noexcept;
    ~ShowCopyLock() { release(); }
    void release();

private:
    int fd_ = -1;
};

// How long a job waits for another one's office to load its copy: the load's own limit.
inline constexpr std::chrono::seconds kShowCopyLockLimit{100};
// How long closing waits for it, to remove a copy of its own that may still be there.
inline constexpr std::chrono::seconds kRemovalLockLimit{5};

// Writes the copy, under the lock, and remembers it in the state: the file to show from now
// on. The lock is the caller's until its office has loaded the copy.
ShowCopyLock makeShowCopy(const std::string& chosenPath, ProgramState& state,
                          const std::function<void(std::chrono::milliseconds)>& wait);
// `text` naming the deck wherever it names the copy the deck is shown from: the user knows the
// file they chose, not its copy.
std::string namingTheDeck(std::string text, const std::string& copy, const std::string& deck);

// Every copy of the run goes, not only the last: each is a stray copy of a deck. Only a copy
// that is still the file this run wrote, checked under its folder's lock: one that another
// job wrote since is that job's.
void removeShowCopies(const ProgramState& state);

}  // namespace vistrello
