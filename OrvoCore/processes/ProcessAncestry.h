#pragma once

#include "platform/ProcessTable.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace orvo {

struct AppInfo;

// Whether a process belongs to an application's process tree, asked at the moment a signal (a
// sound stream, a recording, a socket, a power lock) names the process. The process's parent chain
// is read from the process table then, not taken from the last listing of the application's tree,
// so a child started a moment ago counts as much as one that has run for hours.
//
// A chain is remembered per process, that is per pid and start time, for a few seconds: a pid taken
// over by a new process is a new key and is walked afresh, and an ancestor counts only while its
// pid still names the same process. A chain kept after one of its ancestors ended may still name
// the ancestors that were left (a process that loses its parent is adopted by an ancestor of it),
// so a remembered chain can keep an application a moment longer, never drop one.
// Safe to call from any thread.
class ProcessAncestry {
public:
    // The walk goes this far up at most.
    static constexpr int kMaxDepth = 64;
    // How long a walked chain answers for its process.
    static constexpr double kChainLifetime = 5.0;
    // Past this many remembered chains the expired ones go, and all of them if that is not enough.
    static constexpr std::size_t kMaxCachedChains = 4096;

    struct Process {
        pid_t pid = 0;
        std::uint64_t startTime = 0;
        bool operator==(const Process&) const = default;
    };

    // Without a table the shared one is read, and what was remembered is dropped whenever another
    // shared table is installed.
    explicit ProcessAncestry(const ProcessTable* table = nullptr);
    ProcessAncestry(const ProcessAncestry&) = delete;
    ProcessAncestry& operator=(const ProcessAncestry&) = delete;

    // The process's ancestors, its parent first, up to but not including pid 1. nullopt when the
    // process cannot be read (it is gone) or is a kernel thread, which no application owns.
    std::optional<std::vector<Process>> ancestors(pid_t pid);

    // True when the process is one of the roots, or when one of its ancestors is a root whose pid
    // still names that ancestor. Roots of 1 or less never match.
    bool isWithin(pid_t pid, const std::set<std::int32_t>& roots);
    // The same for ancestors read earlier: how a process that has ended since is traced.
    bool leadsTo(const std::vector<Process>& ancestors, const std::set<std::int32_t>& roots) const;

    // Every process now in the trees of the roots, the roots themselves left out. Reads the whole
    // table: for a question that cannot start from the processes a signal names.
    std::vector<pid_t> descendants(const std::set<std::int32_t>& roots);

    void clear();
    std::size_t cachedChainCount() const;

    static ProcessAncestry& shared();

private:
    struct Chain {
        std::vector<Process> ancestors;
        double resolvedAt = 0;
    };
    using Key = std::pair<pid_t, std::uint64_t>;

    const ProcessTable& table() const;
    void dropCacheOfAnotherTable();
    const Chain* freshChain(const Key& key, double now) const;
    std::optional<std::vector<Process>> walk(const ProcessStat& start, double now);
    void remember(const Key& key, std::vector<Process> ancestors, double now);
    bool isSameProcess(const Process& process) const;

    const ProcessTable* table_;
    std::uint64_t generation_ = 0;
    mutable std::mutex lock_;
    std::map<Key, Chain> chains_;
};

// The processes an application's tree grows from: its own and its folded instances. Not the
// processes the listing related to it by their folder alone: such a process (a shell, a launcher
// from the same folder) may be the parent of other applications. Pids of 1 or less are left out.
std::set<std::int32_t> processTreeRoots(const AppInfo& app);

} // namespace orvo
