/*
 * Filters an application's related pids down to those its force quit may touch. One set holds the
 * application's own pids and another the pids of other applications; the own set also yields the
 * allowed cgroup units and, for a system app, a process tree. Each related pid is then tested
 * against these, and a refused one is logged with its reason. Process facts are read from the
 * table during the call and nothing is kept between calls.
 */
#include "processes/ForceQuitReach.h"

#include "platform/Logging.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"

#include <map>
#include <set>

namespace orvo {

namespace {

// The unit's cgroup, else the whole cgroup path; nullopt when it cannot be read.
std::optional<QString> unitOf(const ProcessTable& table, std::int32_t pid)
{
    const auto cgroup = table.cgroup(pid);
    if (!cgroup)
        return std::nullopt;
    if (auto unit = systemdUnitOfCgroup(*cgroup))
        return unit;
    return cgroup;
}

// Indexes one snapshot by parent pid and walks down from the roots with a work list. The roots are
// left out of the result, and a pid is queued only when first found, so the walk ends even if the
// parent links form a loop.
std::set<std::int32_t> descendantsOf(const std::set<std::int32_t>& roots, const ProcessTable& table)
{
    std::multimap<std::int32_t, std::int32_t> children;
    for (const ProcessStat& stat : table.snapshot())
        children.emplace(stat.ppid, stat.pid);
    std::set<std::int32_t> found;
    std::vector<std::int32_t> work(roots.begin(), roots.end());
    while (!work.empty()) {
        const std::int32_t parent = work.back();
        work.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto it = first; it != last; ++it)
            if (!roots.count(it->second) && found.insert(it->second).second)
                work.push_back(it->second);
    }
    return found;
}

} // namespace

std::vector<std::int32_t> relatedPidsWithinReach(const AppInfo& app, std::int32_t pid, const std::vector<AppInfo>& listed,
                                                 Workspace& workspace, const ProcessTable& table)
{
    if (app.relatedPids.empty())
        return {};
    std::set<std::int32_t> own{pid, app.id, app.runningApp->processIdentifier()};
    own.insert(app.secondaryPids.begin(), app.secondaryPids.end());
    if (app.bundleIdentifier)
        for (const auto& instance : workspace.runningApplications(*app.bundleIdentifier))
            own.insert(instance->processIdentifier());
    // Entries of 0 or less name no single process, so they must not widen the own set.
    std::erase_if(own, [](std::int32_t p) { return p <= 0; });

    std::set<std::int32_t> others;
    for (const AppInfo& entry : listed)
        if (entry.id != app.id) {
            others.insert(entry.id);
            others.insert(entry.secondaryPids.begin(), entry.secondaryPids.end());
        }
    // This may also add the application's own instances, which does no harm because the exclusion
    // test asks the own set first.
    for (const auto& running : workspace.runningApplications())
        others.insert(running->processIdentifier());

    // A cgroup that cannot be read enters as nullopt, so a related process with an unreadable
    // cgroup matches only if an own process had one too.
    std::set<std::optional<QString>> ownUnits;
    for (std::int32_t p : own)
        ownUnits.insert(unitOf(table, p));
    std::optional<std::set<std::int32_t>> tree;
    if (app.isSystemApp())
        tree = descendantsOf(own, table);

    // Gives the reason to leave a pid alone, or null to allow it. The own set has to be asked
    // first: own pids can also be in others, and the tree does not contain its roots.
    auto exclusion = [&](std::int32_t related) -> const char* {
        if (own.count(related))
            return nullptr;
        if (others.count(related))
            return "it is listed as another application";
        if (!ownUnits.count(unitOf(table, related)))
            return "it runs in another systemd unit";
        if (tree && !tree->count(related))
            return "it is outside the desktop component's own process tree";
        return nullptr;
    };
    std::vector<std::int32_t> reach;
    for (std::int32_t related : app.relatedPids) {
        if (const char* why = exclusion(related)) {
            qCInfo(log::processMonitor(), "[force quit] leaving related pid %d alone: %s", related, why);
            continue;
        }
        reach.push_back(related);
    }
    return reach;
}

} // namespace orvo
