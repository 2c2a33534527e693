#pragma once

#include "protection/NetworkSamplerLifecycle.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace orvo {

// Storage traffic standing in for network traffic: a download writes to disk, an upload reads from
// it. Measures on demand, so starting and stopping do nothing. Questions arriving within the
// coalescing delay share one pair of readings of all their processes, and a set's result answers
// both directions and any threshold for 0.75 s.
class DiskIOFallbackMonitor final : public NetworkSamplerLifecycle {
public:
    struct Rates {
        std::uint64_t read = 0;
        std::uint64_t written = 0;
    };

    // procRoot: where /proc is (tests hand in a fixture tree).
    explicit DiskIOFallbackMonitor(double coalescingDelay, const QString& procRoot = QStringLiteral("/proc"));
    ~DiskIOFallbackMonitor() override;

    // Download: bytes written; upload: bytes read. No threshold means 51,200 bytes per second.
    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    QCoro::Task<bool> hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    void startMonitoring() override {}
    void stopMonitoring() override {}

    // The rates of a process list, measured or reused.
    QCoro::Task<Rates> rates(std::vector<std::int32_t> pids);

private:
    class Probe;
    QCoro::Task<bool> check(AppInfo app, std::optional<std::uint64_t> threshold, bool written, std::optional<double> since);

    std::shared_ptr<Probe> probe_;
};

} // namespace orvo
