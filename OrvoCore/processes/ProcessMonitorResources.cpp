#include "processes/ProcessMonitor.h"

#include "platform/ProcessTable.h"
#include "processes/ResourceSampler.h"
#include "settings/UserSettings.h"

#include <map>
#include <set>

namespace orvo {

std::unique_ptr<ResourceSampler> ProcessMonitor::makeResourceSampler(const ProcessTable* table,
                                                                     std::function<void(std::function<void()>)> runner)
{
    ResourceSampler::Host host{
        .runningApps = [this]() -> const std::vector<AppInfo>& { return runningApps.get(); },
        .advancedProcessDetection = [this] { return advancedProcessDetection(); },
        .isVariantCapable = &ProcessMonitor::isVariantCapable,
        .apply = [this](const ResourceUsageUpdate& update) {
            runningApps.modify([&](std::vector<AppInfo>& apps) { update.applyTo(apps); });
            if (ResourceUsageUpdate::shouldPublishTotal(totalCPU.get(), update.cpuSum))
                totalCPU = update.cpuSum;
            if (ResourceUsageUpdate::shouldPublishTotal(totalMemory.get(), update.memorySum))
                totalMemory = update.memorySum;
            rememberRelatedStartTimes();
        },
    };
    return std::make_unique<ResourceSampler>(std::move(host), table, std::move(runner));
}

void ProcessMonitor::setResourceSampling(const ProcessTable* table, std::function<void(std::function<void()>)> runner)
{
    resources_ = makeResourceSampler(table, std::move(runner));
}

void ProcessMonitor::refreshResourceUsage(bool targeted)
{
    // Folded instances are sampling roots: one that ended or was replaced leaves before the sample.
    std::map<std::int32_t, std::set<std::int32_t>> kept;
    for (const AppInfo& app : runningApps.get()) {
        std::set<std::int32_t> live = app.secondaryPids;
        dropStaleSecondaryPids(live);
        if (live != app.secondaryPids)
            kept.emplace(app.id, std::move(live));
    }
    if (!kept.empty())
        runningApps.modify([&](std::vector<AppInfo>& apps) {
            for (AppInfo& app : apps)
                if (auto it = kept.find(app.id); it != kept.end())
                    app.secondaryPids = it->second;
        });
    resources_->refreshResourceUsage(targeted);
}

// Related processes are found by the sample; each keeps the start time that sample read with its
// parent and path, so a force quit much later can tell it from a new process that took over the pid.
void ProcessMonitor::rememberRelatedStartTimes()
{
    const auto& sampled = resources_->resourceMetadataCache().startTimes;
    std::map<std::int32_t, std::uint64_t> kept;
    for (const auto& app : runningApps.get()) {
        for (std::int32_t pid : app.relatedPids)
            if (auto startTime = sampled.find(pid); startTime != sampled.end())
                kept.emplace(pid, startTime->second);
        // The folded instances keep the start time the listing saw.
        for (std::int32_t pid : app.secondaryPids)
            if (auto startTime = processStartTimes_.find(pid); startTime != processStartTimes_.end())
                kept.insert_or_assign(pid, startTime->second);
    }
    processStartTimes_ = std::move(kept);
}

} // namespace orvo
