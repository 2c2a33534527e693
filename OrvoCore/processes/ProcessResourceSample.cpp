#include "processes/ProcessResourceSample.h"

#include <algorithm>
#include <utility>

namespace orvo {

namespace {

constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

ProcessResourceStat measurement(const ProcessStat& stat)
{
    ProcessResourceStat result;
    result.cpuTime = stat.cpuSeconds;
    result.memory = double(stat.residentBytes) / kBytesPerMegabyte;
    return result;
}

// Path from the cache, else read once per process and cached. A process without an executable
// (a kernel thread, a zombie) is cached as empty and never read again; only a link we may not read
// (another user's process) stays uncached and is tried again at the next sample.
void fillPath(ProcessResourceStat& stat, const ProcessStat& process, const ProcessTable& table,
              ProcessResourceMetadataCache& cache)
{
    if (auto it = cache.pidPaths.find(process.pid); it != cache.pidPaths.end()) {
        stat.path = it->second;
        return;
    }
    if (process.kernelThread) {
        cache.pidPaths.emplace(process.pid, QString());
        return;
    }
    ProcessTable::ExecutableLink link = table.executableLink(process.pid);
    switch (link.state) {
    case ProcessTable::ExecutableLink::State::path:
        stat.path = link.path;
        cache.pidPaths.emplace(process.pid, std::move(link.path));
        break;
    case ProcessTable::ExecutableLink::State::none:
        cache.pidPaths.emplace(process.pid, QString());
        break;
    case ProcessTable::ExecutableLink::State::unreadable:
        break;
    }
}

// What is cached of a pid belongs to the process that held it then; a new start time means a new
// process, whose path and parent are read again.
void noteStartTime(const ProcessStat& stat, ProcessResourceMetadataCache& cache)
{
    auto [known, inserted] = cache.startTimes.try_emplace(stat.pid, stat.startTime);
    if (inserted || known->second == stat.startTime)
        return;
    known->second = stat.startTime;
    cache.pidPaths.erase(stat.pid);
    cache.parentMap.erase(stat.pid);
}

// The parent comes with every read of the process, so it is taken fresh each time: an orphan is
// adopted by pid 1 (or a subreaper), and a kept old parent would tie it to whatever process takes
// over that parent's pid later.
void noteParent(const ProcessStat& stat, ProcessResourceMetadataCache& cache)
{
    if (stat.ppid != 0)
        cache.parentMap.insert_or_assign(stat.pid, stat.ppid);
    else
        cache.parentMap.erase(stat.pid);
}

void forget(std::int32_t pid, ProcessResourceMetadataCache& cache)
{
    cache.pidPaths.erase(pid);
    cache.parentMap.erase(pid);
    cache.startTimes.erase(pid);
}

} // namespace

ProcessResourceSample sampleProcessResources(const ProcessTable& table, ProcessResourceMetadataCache cache,
                                             const std::optional<std::vector<std::int32_t>>& trackedPids, bool readPaths)
{
    if (!trackedPids)
        return sampleProcessSnapshot(table, table.snapshotWithoutOwners(), std::move(cache), readPaths);

    ProcessResourceSample sample;
    sample.stats.reserve(trackedPids->size());
    for (std::int32_t pid : *trackedPids) {
        if (pid <= 0)
            continue;
        const auto stat = table.stat(pid);
        if (!stat) {
            // Gone, or unreadable: what we knew of it may belong to a new process next time.
            forget(pid, cache);
            continue;
        }
        noteStartTime(*stat, cache);
        ProcessResourceStat measured = measurement(*stat);
        if (readPaths)
            fillPath(measured, *stat, table, cache);
        noteParent(*stat, cache);
        sample.stats.emplace(pid, std::move(measured));
    }
    sample.cache = std::move(cache);
    return sample;
}

ProcessResourceSample sampleProcessSnapshot(const ProcessTable& table, const std::vector<ProcessStat>& snapshot,
                                            ProcessResourceMetadataCache cache, bool readPaths)
{
    // The snapshot is in pid order, so membership is a binary search.
    const auto listed = [&](std::int32_t pid) {
        auto it = std::lower_bound(snapshot.begin(), snapshot.end(), pid,
                                   [](const ProcessStat& s, std::int32_t p) { return s.pid < p; });
        return it != snapshot.end() && it->pid == pid;
    };
    std::erase_if(cache.pidPaths, [&](const auto& e) { return !listed(e.first); });
    std::erase_if(cache.parentMap, [&](const auto& e) { return !listed(e.first); });
    std::erase_if(cache.startTimes, [&](const auto& e) { return !listed(e.first); });

    ProcessResourceSample sample;
    sample.stats.reserve(snapshot.size());
    cache.startTimes.reserve(snapshot.size());
    cache.parentMap.reserve(snapshot.size());
    if (readPaths)
        cache.pidPaths.reserve(snapshot.size());
    for (const ProcessStat& stat : snapshot) {
        noteStartTime(stat, cache);
        ProcessResourceStat measured = measurement(stat);
        if (readPaths)
            fillPath(measured, stat, table, cache);
        noteParent(stat, cache);
        sample.stats.emplace(stat.pid, std::move(measured));
    }
    sample.cache = std::move(cache);
    return sample;
}

} // namespace orvo
