#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace vistrello {

// What went wrong, chosen where it is found, so that each program can word it its own way
// and no caller has to read a message to learn it. One closed table for every program.
enum class FailureKind {
    Failed,             // none of the others
    DeckMissing,        // no such file, or not readable
    NotPresentation,    // not a presentation, by name or by content, or no regular file
    Damaged,            // a presentation that cannot be read whole
    Password,           // protected by a password
    NoSlides,           // a presentation without a slide
    FolderUnusable,     // the pictures' folder cannot be made or is not safe
    FolderTaken,        // the pictures' folder holds pictures already, or is another deck's
    PictureUnwritable,  // a picture could not be encoded or written
    ShowLost,           // the show left the screen, was covered, or the screen changed
    OfficeFrozen,       // the office did not answer in time
    OfficeDied,         // the office ended under the job
    OfficeUnavailable,  // the office, or its screen, could not be had
    Stopped,            // stopped by the user
    LimitReached,       // a limit of time, memory or size
    Usage,              // a request that cannot be run as given
    TooManyPictures,    // more pictures than the caller takes from one deck
};

inline constexpr FailureKind kLastFailureKind = FailureKind::TooManyPictures;

// The kind's name in machine-readable output: "deck-missing".
std::string_view failureKindName(FailureKind kind);
// The kind of a name failureKindName gives; false for any other text.
bool failureKindFromName(std::string_view name, FailureKind& kind);

// The toolkit's base error: its message is what the error box shows. Its reason is the same
// failure told without what the caller knows already (the deck, the folder's wording), for
// one line that names the deck first; by default the message.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message, FailureKind kind = FailureKind::Failed,
                       std::string reason = {})
        : std::runtime_error(message), kind_(kind), reason_(std::move(reason)) {}

    FailureKind kind() const { return kind_; }
    std::string reason() const { return reason_.empty() ? what() : reason_; }

private:
    FailureKind kind_;
    std::string reason_;
};

// The silent abort: ends a job without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted", FailureKind::Stopped) {}
};

// The kind of any error: ours carry one; anything else is a plain failure.
FailureKind kindOf(const std::exception& error);

}  // namespace vistrello
