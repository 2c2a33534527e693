#pragma once

#include "protection/DiskIOFallbackMonitor.h"
#include "protection/HelperNetworkSampleProviding.h"
#include "protection/NetworkSamplerLifecycle.h"

#include <QString>

#include <memory>
#include <stdexcept>

namespace orvo {

// The helper's probe could not measure; the monitor answers from its disk fallback instead.
class NetworkSamplerError : public std::runtime_error {
public:
    explicit NetworkSamplerError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// Network bytes per process as the privileged helper samples them, measured over a 250 ms window
// between two helper answers. Questions arriving within 10 ms share one measurement; a set's result
// answers both directions and any threshold for 0.75 s. When the helper cannot be reached the
// probe stops asking it for 60 s and the disk fallback answers.
class PrivilegedNetworkMonitor final : public NetworkSamplerLifecycle {
public:
    enum class Direction { download, upload };

    static constexpr double kCoalescingDelay = 0.01;
    // A first answer without any sample is asked again this much later (the helper starts its own
    // sampler on the first request).
    static constexpr double kEmptyRetryDelay = 0.5;
    static constexpr double kUnreachableRetry = 60.0;

    PrivilegedNetworkMonitor(HelperNetworkSampleProviding& client, std::shared_ptr<DiskIOFallbackMonitor> fallback);
    ~PrivilegedNetworkMonitor() override;

    // Download: bytes received; upload: bytes sent. No threshold means 51,200 bytes per second.
    // While stopped, false without asking anyone.
    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    QCoro::Task<bool> hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    void startMonitoring() override { enabled_ = true; }
    void stopMonitoring() override { enabled_ = false; }
    bool isEnabled() const { return enabled_; }

    // Whether the pids' rate in one direction exceeds the threshold; throws NetworkSamplerError
    // or the helper's error when the helper could not measure.
    QCoro::Task<bool> hasActive(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction);

private:
    class Probe;
    QCoro::Task<bool> check(AppInfo app, std::optional<std::uint64_t> threshold, Direction direction, std::optional<double> since);

    std::shared_ptr<DiskIOFallbackMonitor> fallback_;
    std::shared_ptr<Probe> probe_;
    bool enabled_ = false;
};

} // namespace orvo
