#pragma once

#include <QString>

#include <cstdint>
#include <unordered_map>

namespace orvo {

// Facts about a process that hold for its whole life, read once and kept between samples.
struct ProcessResourceMetadataCache {
    std::unordered_map<std::int32_t, QString> pidPaths;
    // Only non-zero parents; refreshed at every read of the process, since an orphan changes parent.
    std::unordered_map<std::int32_t, std::int32_t> parentMap;
    // Start time of the process the facts above were read from: a pid that a new process has taken
    // over since then is read afresh, so it is not judged by the folder or parent of the old one.
    std::unordered_map<std::int32_t, std::uint64_t> startTimes;
    // How a sample of every process last read the process: the table's listing number of it
    // (ProcessTable::Instance) and of its parent, and whether its path was asked for. Listed under
    // both again, it is the same process under the same parent, and its facts above hold unread.
    struct Listing {
        std::uint64_t instance = 0;
        std::uint64_t parentInstance = 0;
        bool pathAsked = false;
        bool operator==(const Listing&) const = default;
    };
    std::unordered_map<std::int32_t, Listing> listings;

    bool operator==(const ProcessResourceMetadataCache&) const = default;
};

} // namespace orvo
