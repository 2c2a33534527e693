#pragma once

#include <QString>

#include <cstdint>
#include <unordered_map>

namespace orvo {

// Facts about a process that hold for its whole life, read once and kept between samples.
struct ProcessResourceMetadataCache {
    std::unordered_map<std::int32_t, QString> pidPaths;
    // Only non-zero parents.
    std::unordered_map<std::int32_t, std::int32_t> parentMap;

    bool operator==(const ProcessResourceMetadataCache&) const = default;
};

} // namespace orvo
