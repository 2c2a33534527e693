#pragma once

#include "platform/ProcessTable.h"
#include "processes/ProcessResourceMetadataCache.h"
#include "processes/ProcessResourceStat.h"

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

namespace orvo {

// What one sample measured, by process, and the metadata cache after it (its parentMap is the
// sample's parent map).
struct ProcessResourceSample {
    std::unordered_map<std::int32_t, ProcessResourceStat> stats;
    ProcessResourceMetadataCache cache;
};

// What a sample of every process measures, when the listed entries are known: the processes they
// may count (the trees of these roots, and those run from these folders), and the processes new to
// the cache; the others keep what the cache knows of them, unread. The table's listing, when the
// caller holds one.
struct EveryProcessSample {
    std::vector<std::int32_t> roots;
    std::vector<QString> folders;
    std::optional<std::vector<ProcessTable::Instance>> listing;
};

// Reads the figures: of the tracked pids (processes that gave none are forgotten in the cache),
// or of every process (the cache is trimmed to the living ones first), each of them read unless
// `every` names what the entries may count and the table can tell its processes apart. readPaths:
// read the executable paths not cached yet; only entries that claim their folder need them, and a
// sample for none of those leaves the paths alone. Any thread.
ProcessResourceSample sampleProcessResources(const ProcessTable& table, ProcessResourceMetadataCache cache,
                                             const std::optional<std::vector<std::int32_t>>& trackedPids,
                                             bool readPaths = true, const EveryProcessSample* every = nullptr);
// The full sample from a table snapshot the caller already holds.
ProcessResourceSample sampleProcessSnapshot(const ProcessTable& table, const std::vector<ProcessStat>& snapshot,
                                            ProcessResourceMetadataCache cache, bool readPaths = true);

} // namespace orvo
