#pragma once

#include <cstdint>

namespace orvo {

// The history tab's counts: every stored event, and by section those of the last 24 hours.
struct ActivityHistorySummaryCounts {
    std::int64_t totalEvents = 0;
    std::int64_t closedLast24Hours = 0;
    std::int64_t keptOpenLast24Hours = 0;
    std::int64_t notClosedLast24Hours = 0;
    std::int64_t protectionLast24Hours = 0;
    std::int64_t changesLast24Hours = 0;

    bool operator==(const ActivityHistorySummaryCounts&) const = default;
};

} // namespace orvo
