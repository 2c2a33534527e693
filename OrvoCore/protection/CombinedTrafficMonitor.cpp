/*
 * Puts each traffic question to two monitors with the same arguments and joins their answers in
 * eitherActive, while starting and stopping reach the network monitor alone.
 */
#include "protection/CombinedTrafficMonitor.h"

namespace orvo {

namespace {

// Both questions are asked before either answer is awaited, so their windows overlap.
QCoro::Task<bool> eitherActive(QCoro::Task<bool> network, QCoro::Task<bool> disk)
{
    // A QCoro task runs from the call, so the disk task is already under way during this wait.
    // Both are awaited even when the first answers true.
    const bool networkActive = co_await std::move(network);
    const bool diskActive = co_await std::move(disk);
    // Rates are never added: at a threshold of 51,200, 30,000 B/s from each source answers false.
    co_return networkActive || diskActive;
}

} // namespace

CombinedTrafficMonitor::CombinedTrafficMonitor(std::shared_ptr<NetworkSamplerLifecycle> network,
                                               std::shared_ptr<DiskIOFallbackMonitor> disk)
    : network_(std::move(network)), disk_(std::move(disk))
{
}

QCoro::Task<bool> CombinedTrafficMonitor::hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold)
{
    // Local copies keep both monitors alive in the coroutine frame if this object is destroyed
    // during the wait.
    const auto network = network_;
    const auto disk = disk_;
    // app is copied into both calls; moving it into one could leave the other an emptied value.
    co_return co_await eitherActive(network->hasActiveWrite(app, threshold), disk->hasActiveWrite(app, threshold));
}

QCoro::Task<bool> CombinedTrafficMonitor::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    const auto network = network_;
    const auto disk = disk_;
    co_return co_await eitherActive(network->hasActiveRead(app, threshold), disk->hasActiveRead(app, threshold));
}

QCoro::Task<bool> CombinedTrafficMonitor::hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    const auto network = network_;
    const auto disk = disk_;
    // Both sources get the same since, so neither answer rests on an older window.
    co_return co_await eitherActive(network->hasActiveWriteSince(app, threshold, since), disk->hasActiveWriteSince(app, threshold, since));
}

QCoro::Task<bool> CombinedTrafficMonitor::hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    const auto network = network_;
    const auto disk = disk_;
    co_return co_await eitherActive(network->hasActiveReadSince(app, threshold, since), disk->hasActiveReadSince(app, threshold, since));
}

void CombinedTrafficMonitor::startMonitoring()
{
    network_->startMonitoring();
}

void CombinedTrafficMonitor::stopMonitoring()
{
    network_->stopMonitoring();
}

} // namespace orvo
