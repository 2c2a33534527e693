#include "platform/SlackWakeups.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace orvo {

namespace {

std::int64_t wholeSecondFrom(std::int64_t ms)
{
    const std::int64_t down = ms - ((ms % 1000) + 1000) % 1000;
    return down == ms ? ms : down + 1000;
}

bool reaches(std::int64_t idealMs, std::int64_t toleranceMs, std::int64_t dueMs)
{
    return dueMs >= idealMs && dueMs - idealMs <= toleranceMs;
}

} // namespace

std::size_t SlackWakeups::sharing(std::int64_t dueMs) const
{
    std::size_t n = 0;
    for (const auto& [id, entry] : entries_)
        n += entry.dueMs == dueMs ? 1 : 0;
    return n;
}

SlackWakeups::Armed SlackWakeups::arm(std::int64_t idealMs, std::int64_t toleranceMs, Move move)
{
    toleranceMs = std::max<std::int64_t>(toleranceMs, 0);
    std::optional<std::int64_t> joined;
    for (const auto& [id, entry] : entries_)
        if (reaches(idealMs, toleranceMs, entry.dueMs) && (!joined || entry.dueMs < *joined))
            joined = entry.dueMs;
    // Alone, a timer wakes on the next whole second; one whose tolerance falls short of it wakes as
    // late as its tolerance allows, so that a repeating one reaches the whole seconds in a few runs.
    const std::int64_t second = wholeSecondFrom(idealMs);
    const std::int64_t due = joined.value_or(reaches(idealMs, toleranceMs, second) ? second : idealMs + toleranceMs);
    // Lone timers whose tolerance reaches the new wake-up move onto it; one that shares its
    // wake-up with another would save nothing by moving.
    std::vector<std::pair<std::uint64_t, Entry*>> pulled;
    for (auto& [id, entry] : entries_)
        if (entry.dueMs != due && reaches(entry.idealMs, entry.toleranceMs, due) && sharing(entry.dueMs) == 1)
            pulled.emplace_back(id, &entry);
    const std::uint64_t id = nextId_++;
    entries_.emplace(id, Entry{idealMs, toleranceMs, due, std::move(move)});
    for (auto& [pulledId, entry] : pulled) {
        entry->dueMs = due;
        if (entry->move)
            entry->move(due);
    }
    return {id, due};
}

void SlackWakeups::disarm(std::uint64_t id) { entries_.erase(id); }

} // namespace orvo
