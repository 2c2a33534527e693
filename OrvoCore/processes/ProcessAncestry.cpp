/*
 * Answers which processes descend from given root pids by walking parent links upward and caching
 * the chains. ancestors() takes the lock, drops a cache built from another shared table, reads the
 * process and lets walk() reuse or extend cached chains. isWithin() and descendants() search those
 * chains for a root and confirm that its pid still has the same start time. The lock guards the
 * cache only; the confirming reads happen outside it.
 */
#include "processes/ProcessAncestry.h"

#include "platform/Scheduler.h"
#include "vocabulary/AppInfo.h"

#include <algorithm>

namespace orvo {

ProcessAncestry::ProcessAncestry(const ProcessTable* table)
    : table_(table), generation_(ProcessTable::sharedGeneration())
{
}

ProcessAncestry& ProcessAncestry::shared()
{
    static ProcessAncestry ancestry;
    return ancestry;
}

const ProcessTable& ProcessAncestry::table() const
{
    return table_ ? *table_ : ProcessTable::shared();
}

void ProcessAncestry::dropCacheOfAnotherTable()
{
    // A table given to the constructor stays the same for the object's life, so only the shared
    // one needs the generation check.
    if (table_)
        return;
    const std::uint64_t generation = ProcessTable::sharedGeneration();
    if (generation != generation_) {
        generation_ = generation;
        chains_.clear();
    }
}

void ProcessAncestry::clear()
{
    std::lock_guard lock(lock_);
    chains_.clear();
}

std::size_t ProcessAncestry::cachedChainCount() const
{
    std::lock_guard lock(lock_);
    return chains_.size();
}

const ProcessAncestry::Chain* ProcessAncestry::freshChain(const Key& key, double now) const
{
    const auto it = chains_.find(key);
    if (it == chains_.end())
        return nullptr;
    // A clock that went back (another scheduler) makes the entry as good as expired.
    const double age = now - it->second.resolvedAt;
    return age >= 0 && age < kChainLifetime ? &it->second : nullptr;
}

void ProcessAncestry::remember(const Key& key, std::vector<Process> ancestors, double now)
{
    // Replacing a chain under an existing key does not grow the map, so it needs no room made for
    // it.
    if (chains_.size() >= kMaxCachedChains && !chains_.count(key)) {
        std::erase_if(chains_, [&](const auto& entry) {
            const double age = now - entry.second.resolvedAt;
            return age < 0 || age >= kChainLifetime;
        });
        if (chains_.size() >= kMaxCachedChains)
            chains_.clear();
    }
    chains_.insert_or_assign(key, Chain{std::move(ancestors), now});
}

std::optional<std::vector<ProcessAncestry::Process>> ProcessAncestry::ancestors(pid_t pid)
{
    if (pid <= 0)
        return std::nullopt;
    // Held through the whole walk, because freshChain returns pointers into the map that
    // remember() may erase from.
    std::lock_guard lock(lock_);
    dropCacheOfAnotherTable();
    const std::optional<ProcessStat> stat = table().stat(pid);
    if (!stat || stat->kernelThread)
        return std::nullopt;
    return walk(*stat, Scheduler::main().now());
}

std::optional<std::vector<ProcessAncestry::Process>> ProcessAncestry::walk(const ProcessStat& start, double now)
{
    if (const Chain* known = freshChain({start.pid, start.startTime}, now))
        return known->ancestors;

    // walked[i] is the process whose ancestors are chain[i...].
    std::vector<Process> walked{{start.pid, start.startTime}};
    // For 40 under 30 under 20 under pid 1, walked is {40, 30, 20} and chain is {30, 20}. So 40
    // keeps {30, 20}, 30 keeps {20}, and 20 keeps an empty chain.
    std::vector<Process> chain;
    bool ended = false;
    ProcessStat current = start;
    // Leaving through this condition means 64 ancestors were read without reaching the end; ended
    // stays false and nothing is remembered.
    while (chain.size() < std::size_t(kMaxDepth)) {
        const pid_t parent = current.ppid;
        const std::optional<ProcessStat> stat = parent > 1 ? table().stat(parent) : std::nullopt;
        // At init; or gone since its child was read, or its pid already names a younger process: the
        // child is being adopted, and its chain ends here.
        if (!stat || stat->kernelThread || stat->startTime > current.startTime) {
            ended = true;
            break;
        }
        chain.push_back({parent, stat->startTime});
        // The parent itself was just added, so its cached ancestors follow it directly. With 3
        // links walked, 61 cached ones make 64 and the result is kept; 62 make 65, so it is cut to
        // 64 and not remembered.
        if (const Chain* known = freshChain({parent, stat->startTime}, now)) {
            chain.insert(chain.end(), known->ancestors.begin(), known->ancestors.end());
            ended = chain.size() <= std::size_t(kMaxDepth);
            break;
        }
        walked.push_back(chain.back());
        current = *stat;
    }
    if (chain.size() > std::size_t(kMaxDepth))
        chain.resize(std::size_t(kMaxDepth));

    // Each walked process keeps its own part of the chain. A chain cut at the bound is not kept:
    // the processes in it would each have been cut at a different place.
    if (ended)
        for (std::size_t i = 0; i < walked.size(); ++i)
            remember({walked[i].pid, walked[i].startTime}, std::vector<Process>(chain.begin() + std::ptrdiff_t(i), chain.end()), now);
    return chain;
}

bool ProcessAncestry::isSameProcess(const Process& process) const
{
    // Start time tells a reused pid from the original process, and a zombie counts as ended.
    const std::optional<ProcessStat> stat = table().stat(process.pid);
    return stat && stat->startTime == process.startTime && !stat->isZombie();
}

bool ProcessAncestry::isWithin(pid_t pid, const std::set<std::int32_t>& roots)
{
    if (pid <= 1 || roots.empty())
        return false;
    if (roots.count(pid))
        return true;
    // ancestors() takes the lock, which is not recursive, so this method must not hold it here.
    const auto chain = ancestors(pid);
    return chain && leadsTo(*chain, roots);
}

bool ProcessAncestry::leadsTo(const std::vector<Process>& ancestors, const std::set<std::int32_t>& roots) const
{
    for (const Process& ancestor : ancestors)
        if (ancestor.pid > 1 && roots.count(ancestor.pid) && isSameProcess(ancestor))
            return true;
    return false;
}

std::vector<pid_t> ProcessAncestry::descendants(const std::set<std::int32_t>& roots)
{
    std::vector<pid_t> found;
    // Spares the read of the whole table when no root could match.
    if (std::none_of(roots.begin(), roots.end(), [](std::int32_t pid) { return pid > 1; }))
        return found;
    // Each root is confirmed to be the same process once per call, however many descend from it.
    std::map<Key, bool> confirmed;
    for (const pid_t pid : table().allProcessIdentifiers()) {
        if (pid <= 1 || roots.count(pid))
            continue;
        const auto chain = ancestors(pid);
        if (!chain)
            continue;
        // The search goes on past a root that is not confirmed, since a higher ancestor may be
        // another root that is.
        for (const Process& ancestor : *chain) {
            if (ancestor.pid <= 1 || !roots.count(ancestor.pid))
                continue;
            // Keyed by start time as well, because chains cached at different moments can name
            // different processes under one pid.
            auto [it, inserted] = confirmed.try_emplace(Key{ancestor.pid, ancestor.startTime}, false);
            if (inserted)
                it->second = isSameProcess(ancestor);
            if (it->second) {
                found.push_back(pid);
                // One confirmed root is enough, and stopping here keeps the pid from being added
                // twice.
                break;
            }
        }
    }
    return found;
}

std::set<std::int32_t> processTreeRoots(const AppInfo& app)
{
    // A pid listed twice counts once. If no pid is above 1 the set is empty, and isWithin() and
    // descendants() then match nothing.
    std::set<std::int32_t> roots;
    const auto add = [&](std::int32_t pid) {
        if (pid > 1)
            roots.insert(pid);
    };
    add(app.id);
    for (const std::int32_t pid : app.secondaryPids)
        add(pid);
    return roots;
}

} // namespace orvo
