#pragma once

#include "vocabulary/AppInfo.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

namespace orvo::traffic {

// A rate is four times the bytes counted over a 250 ms window, in bytes per second; a check is
// active when the rate is greater than the threshold.
constexpr double kWindow = 0.25;
constexpr std::uint64_t kWindowsPerSecond = 4;
constexpr std::uint64_t kDefaultThreshold = 51'200;
// How long a measurement of one process set answers later questions about the same set.
constexpr double kResultReuse = 0.75;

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

} // namespace orvo::traffic
