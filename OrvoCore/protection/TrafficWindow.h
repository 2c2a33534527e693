#pragma once

#include "vocabulary/AppInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace orvo::traffic {

// A rate is four times the bytes counted over a 250 ms window, in bytes per second; a check is
// active when the rate is greater than the threshold.
constexpr double kWindow = 0.25;
constexpr std::uint64_t kWindowsPerSecond = 4;
constexpr std::uint64_t kDefaultThreshold = 51'200;
// How long a measurement of one process set answers later questions about the same set.
constexpr double kResultReuse = 0.75;
// How far back a check also looks: to the end of the previous check of the same question, at most
// this long ago. Kept short, so that traffic that ended a while ago does not count as traffic now,
// yet well over the 2 s pace at which traffic is followed.
constexpr double kRecentSpan = 6.0;
// How far back a decision's window may reach instead, to begin where the previous check of the
// same question ended: passes that come late (a loaded or stopped machine) lengthen the next window
// rather than leave a gap in the measurement. Past it the readings are too old to follow on from,
// and the measurement starts afresh.
constexpr double kLateSpan = 30.0;
// How far back a window may begin: a decision's (one asked since the application was last judged
// idle) follows on from its question's previous check when passes come late.
constexpr double lookBack(bool decision) { return decision ? kLateSpan : kRecentSpan; }
// A decision that finds no recent reading to start from measures over a window this long: a
// transfer paced in bursts still shows, where one 250 ms window would mostly fall between them.
constexpr double kDecisionWindow = 1.0;

// The application's pid and its related pids, once each, only those greater than zero.
inline std::vector<std::int32_t> monitoredPids(const AppInfo& app)
{
    std::vector<std::int32_t> pids;
    const auto add = [&pids](std::int32_t pid) {
        if (pid > 0 && std::find(pids.begin(), pids.end(), pid) == pids.end())
            pids.push_back(pid);
    };
    add(app.id);
    for (std::int32_t pid : app.relatedPids)
        add(pid);
    return pids;
}

// The same set, however the caller ordered or repeated it.
inline std::vector<std::int32_t> cacheKey(std::vector<std::int32_t> pids)
{
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// The rate of `pids` between two readings of cumulative counters. A process missing from either
// reading adds nothing, and so does one whose counter went back (it ended, or its pid now names
// another process). Saturates instead of wrapping.
template <typename Reading, typename Field>
std::uint64_t rate(const std::vector<std::int32_t>& pids, const std::map<std::int32_t, Reading>& before,
                   const std::map<std::int32_t, Reading>& after, Field field)
{
    std::uint64_t bytes = 0;
    for (std::int32_t pid : pids) {
        const auto a = before.find(pid);
        const auto b = after.find(pid);
        if (a == before.end() || b == after.end())
            continue;
        const std::uint64_t start = field(a->second);
        const std::uint64_t end = field(b->second);
        if (end >= start)
            bytes = end - start > UINT64_MAX - bytes ? UINT64_MAX : bytes + (end - start);
    }
    return bytes > UINT64_MAX / kWindowsPerSecond ? UINT64_MAX : bytes * kWindowsPerSecond;
}

// The same over a window of `seconds` (a decision's own window): the bytes of the window divided by
// its nominal length.
template <typename Reading, typename Field>
std::uint64_t rate(const std::vector<std::int32_t>& pids, const std::map<std::int32_t, Reading>& before,
                   const std::map<std::int32_t, Reading>& after, Field field, double seconds)
{
    const std::uint64_t perWindow = rate(pids, before, after, field);
    if (seconds == kWindow)
        return perWindow;
    const double perSecond = double(perWindow) / double(kWindowsPerSecond) / seconds;
    return perSecond >= 18446744073709551615.0 ? UINT64_MAX : std::uint64_t(std::floor(perSecond));
}

// The same rate, counting besides `pids` every other process of the readings that moved bytes in
// the window and that `belongs` claims: the application's children that started after its process
// list was made. `belongs` is asked only about processes that moved something.
template <typename Reading, typename Field, typename Belongs>
std::uint64_t rateOfTree(const std::vector<std::int32_t>& pids, const std::map<std::int32_t, Reading>& before,
                         const std::map<std::int32_t, Reading>& after, Field field, Belongs belongs, double seconds = kWindow)
{
    std::vector<std::int32_t> counted = pids;
    for (const auto& [pid, reading] : after) {
        const auto start = before.find(pid);
        if (start == before.end() || field(reading) <= field(start->second))
            continue;
        if (std::find(pids.begin(), pids.end(), pid) == pids.end() && belongs(pid))
            counted.push_back(pid);
    }
    return rate(counted, before, after, field, seconds);
}

// The readings each question's last check ended with. A transfer that is paced by its reader (a
// rate-limited download over a fast link) moves its bytes in bursts: megabytes at once, then
// nothing for seconds. A 250 ms window mostly falls between them; the bytes moved since the last
// check show such a transfer at its average.
template <typename Key, typename Reading>
class Baselines {
public:
    struct Baseline {
        double at = 0;
        std::map<std::int32_t, Reading> readings;
    };

    // The last check's readings when that check ended at least one window and at most
    // lookBack() before `now`, and not before `since` (a decision's window begins after the
    // application was last judged idle).
    std::optional<Baseline> find(const Key& key, double now, std::optional<double> since = std::nullopt) const
    {
        const auto it = entries_.find(key);
        if (it == entries_.end())
            return std::nullopt;
        const double age = now - it->second.at;
        if (age < kWindow || age > lookBack(since.has_value()) || (since && it->second.at < *since))
            return std::nullopt;
        return it->second;
    }

    void store(const Key& key, double now, std::map<std::int32_t, Reading> readings)
    {
        std::erase_if(entries_, [now](const auto& entry) {
            const double age = now - entry.second.at;
            return age < 0 || age > kLateSpan;
        });
        entries_.insert_or_assign(key, Baseline{now, std::move(readings)});
    }

private:
    std::map<Key, Baseline> entries_;
};

// Bytes per second of `pids` between a baseline and the current readings, `seconds` apart. With
// `followTree`, also every other process that moved bytes since then and that `belongs` claims. A
// process the baseline did not list counts from `unlisted(pid, reading)`; a counter that went back
// counts nothing.
template <typename Reading, typename Field, typename Belongs, typename Unlisted>
std::uint64_t averageRate(const std::vector<std::int32_t>& pids, const std::map<std::int32_t, Reading>& baseline,
                          const std::map<std::int32_t, Reading>& current, double seconds, Field field, Belongs belongs,
                          bool followTree, Unlisted unlisted)
{
    if (!(seconds > 0))
        return 0;
    double bytes = 0;
    for (const auto& [pid, reading] : current) {
        const auto base = baseline.find(pid);
        const std::uint64_t start = base == baseline.end() ? unlisted(pid, reading) : field(base->second);
        const std::uint64_t end = field(reading);
        if (end <= start)
            continue;
        const bool own = std::find(pids.begin(), pids.end(), pid) != pids.end();
        if (own || (followTree && belongs(pid)))
            bytes += double(end - start);
    }
    const double rate = bytes / seconds;
    return rate >= 18446744073709551615.0 ? UINT64_MAX : std::uint64_t(std::floor(rate));
}

// The same where a process the baseline did not list had no traffic then, so counts from zero:
// for baselines that list every process the source knew of.
template <typename Reading, typename Field, typename Belongs>
std::uint64_t averageRate(const std::vector<std::int32_t>& pids, const std::map<std::int32_t, Reading>& baseline,
                          const std::map<std::int32_t, Reading>& current, double seconds, Field field, Belongs belongs,
                          bool followTree)
{
    return averageRate(pids, baseline, current, seconds, field, belongs, followTree,
                       [](std::int32_t, const Reading&) { return std::uint64_t(0); });
}

} // namespace orvo::traffic
