/*
 * Turns failure kinds into fixed names and back through one table, and finds the kind that an
 * error carries.
 */
#include "Exceptions.h"

#include <array>

namespace vistrello {

namespace {

// Indexed by the enum's value, so the names must keep the order of FailureKind; a kind added
// between two others needs its name at the same place.
constexpr std::array<std::string_view, static_cast<std::size_t>(kLastFailureKind) + 1> kNames{
    "failed",
    "deck-missing",
    "not-a-presentation",
    "damaged",
    "password",
    "no-slides",
    "folder-unusable",
    "folder-taken",
    "picture-unwritable",
    "show-lost",
    "office-frozen",
    "office-died",
    "office-unavailable",
    "stopped",
    "limit-reached",
    "usage",
    "too-many-pictures",
};

}  // namespace

std::string_view failureKindName(FailureKind kind) {
    return kNames[static_cast<std::size_t>(kind)];
}

// `kind` is left untouched when the name is unknown.
bool failureKindFromName(std::string_view name, FailureKind& kind) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) {
            kind = static_cast<FailureKind>(i);
            return true;
        }
    return false;
}

FailureKind kindOf(const std::exception& error) {
    const auto* ours = dynamic_cast<const Exception*>(&error);
    return ours ? ours->kind() : FailureKind::Failed;
}

}  // namespace vistrello
