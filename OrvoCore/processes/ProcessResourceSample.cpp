#include "processes/ProcessResourceSample.h"

#include <algorithm>
#include <unordered_set>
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

// The figures of a process just read, and what its read tells the cache.
ProcessResourceStat measure(const ProcessStat& stat, const ProcessTable& table, ProcessResourceMetadataCache& cache, bool readPaths)
{
    noteStartTime(stat, cache);
    ProcessResourceStat measured = measurement(stat);
    if (readPaths)
        fillPath(measured, stat, table, cache);
    noteParent(stat, cache);
    return measured;
}

void forget(std::int32_t pid, ProcessResourceMetadataCache& cache)
{
    cache.pidPaths.erase(pid);
    cache.parentMap.erase(pid);
    cache.startTimes.erase(pid);
    cache.listings.erase(pid);
}

// Every process as the listing names it: the ones the cache does not know under the same instance
// and parent instance are read, and then whatever the entries may count.
ProcessResourceSample sampleListedProcesses(const ProcessTable& table, const std::vector<ProcessTable::Instance>& listing,
                                            ProcessResourceMetadataCache cache, const EveryProcessSample& every, bool readPaths)
{
    const auto instanceOf = [&](std::int32_t pid) { return listedInstance(listing, pid); };
    const auto gone = [&](const auto& entry) { return instanceOf(entry.first) == 0; };
    std::erase_if(cache.pidPaths, gone);
    std::erase_if(cache.parentMap, gone);
    std::erase_if(cache.startTimes, gone);
    std::erase_if(cache.listings, gone);

    ProcessResourceSample sample;
    const auto read = [&](std::int32_t pid) {
        const auto stat = table.statWithoutOwner(pid);
        if (!stat) {
            forget(pid, cache);
            return;
        }
        sample.stats.insert_or_assign(pid, measure(*stat, table, cache, readPaths));
        cache.listings.insert_or_assign(pid, ProcessResourceMetadataCache::Listing{instanceOf(pid), instanceOf(stat->ppid), readPaths});
    };
    for (const ProcessTable::Instance& instance : listing) {
        const auto known = cache.listings.find(instance.pid);
        const auto parent = cache.parentMap.find(instance.pid);
        const std::uint64_t parentInstance = instanceOf(parent == cache.parentMap.end() ? 0 : parent->second);
        // Known without its path, it is read again when a path is asked for now.
        if (known == cache.listings.end() || known->second.instance != instance.id || known->second.parentInstance != parentInstance
            || (readPaths && !known->second.pathAsked))
            read(instance.pid);
    }

    // What an entry may count: its trees, and what runs from its folder.
    std::unordered_map<std::int32_t, std::vector<std::int32_t>> children;
    for (const auto& [child, parent] : cache.parentMap)
        children[parent].push_back(child);
    std::vector<std::int32_t> counted;
    std::vector<std::int32_t> work(every.roots.begin(), every.roots.end());
    std::unordered_set<std::int32_t> seen;
    while (!work.empty()) {
        const std::int32_t pid = work.back();
        work.pop_back();
        if (pid <= 0 || !seen.insert(pid).second)
            continue;
        counted.push_back(pid);
        if (const auto it = children.find(pid); it != children.end())
            work.insert(work.end(), it->second.begin(), it->second.end());
    }
    if (!every.folders.empty())
        for (const auto& [pid, path] : cache.pidPaths)
            if (!path.isEmpty() && std::any_of(every.folders.begin(), every.folders.end(), [&](const QString& folder) { return path.startsWith(folder); }))
                counted.push_back(pid);
    for (const std::int32_t pid : counted)
        if (!sample.stats.contains(pid) && instanceOf(pid) != 0)
            read(pid);
    sample.cache = std::move(cache);
    return sample;
}

} // namespace

ProcessResourceSample sampleProcessResources(const ProcessTable& table, ProcessResourceMetadataCache cache,
                                             const std::optional<std::vector<std::int32_t>>& trackedPids, bool readPaths,
                                             const EveryProcessSample* every)
{
    if (!trackedPids && every) {
        const auto listing = every->listing ? every->listing : table.instances();
        if (listing)
            return sampleListedProcesses(table, *listing, std::move(cache), *every, readPaths);
    }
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
        sample.stats.emplace(pid, measure(*stat, table, cache, readPaths));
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
    std::erase_if(cache.listings, [&](const auto& e) { return !listed(e.first); });

    ProcessResourceSample sample;
    sample.stats.reserve(snapshot.size());
    cache.startTimes.reserve(snapshot.size());
    cache.parentMap.reserve(snapshot.size());
    if (readPaths)
        cache.pidPaths.reserve(snapshot.size());
    for (const ProcessStat& stat : snapshot)
        sample.stats.emplace(stat.pid, measure(stat, table, cache, readPaths));
    sample.cache = std::move(cache);
    return sample;
}

} // namespace orvo
