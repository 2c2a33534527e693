#pragma once

#include "protection/DiskIOFallbackMonitor.h"
#include "protection/NetworkSamplerLifecycle.h"

#include <memory>

namespace orvo {

// The traffic guards' rule on every machine: the download guard counts bytes received over the
// network and bytes written to storage, the upload guard bytes sent and bytes read, each source
// against the same threshold, and either one above it is traffic. Storage is measured everywhere;
// the network where a sampler runs. Both are measured at once, over the same moment.
class CombinedTrafficMonitor final : public NetworkSamplerLifecycle {
public:
    CombinedTrafficMonitor(std::shared_ptr<NetworkSamplerLifecycle> network, std::shared_ptr<DiskIOFallbackMonitor> disk);

    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    QCoro::Task<bool> hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    // The network sampler's; storage is measured on demand.
    void startMonitoring() override;
    void stopMonitoring() override;

    const std::shared_ptr<NetworkSamplerLifecycle>& network() const { return network_; }
    const std::shared_ptr<DiskIOFallbackMonitor>& disk() const { return disk_; }

private:
    std::shared_ptr<NetworkSamplerLifecycle> network_;
    std::shared_ptr<DiskIOFallbackMonitor> disk_;
};

} // namespace orvo
