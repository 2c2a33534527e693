#pragma once

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <map>
#include <vector>

namespace orvo {

// Cumulative network bytes of one process as the privileged helper last sampled them.
struct NetworkByteCounts {
    std::uint64_t bytesIn = 0;
    std::uint64_t bytesOut = 0;
    bool operator==(const NetworkByteCounts&) const = default;
};
using NetworkSamples = std::map<std::int32_t, NetworkByteCounts>;

// Where the helper-based traffic probe gets its samples (the helper client).
class HelperNetworkSampleProviding {
public:
    virtual ~HelperNetworkSampleProviding() = default;
    // The samples of the given pids; pids without a sample are absent, so the map may be empty.
    // Throws when the helper cannot answer.
    virtual QCoro::Task<NetworkSamples> networkSamples(std::vector<std::int32_t> pids) = 0;
    // Whether a thrown failure means the helper cannot be reached at all (not installed, no
    // connection), as opposed to one request that went wrong.
    virtual bool meansHelperUnreachable(const std::exception_ptr& error) const = 0;
};

} // namespace orvo
