#pragma once

#include "platform/ProcessTable.h"
#include "vocabulary/AppInfo.h"
#include "processes/ProcessMonitorResourceRefreshState.h"
#include "processes/ProcessResourceMetadataCache.h"
#include "processes/ProcessResourceSample.h"
#include "processes/ProcessResourceTrackedPIDs.h"
#include "processes/ResourceTrackedAppSnapshot.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QThreadPool;

namespace orvo {

class Scheduler;

// New figures of one listed entry.
struct AppResourceFigures {
    std::int32_t id = 0;
    double memoryUsage = 0;               // megabytes, over all of the entry's processes
    std::vector<std::int32_t> relatedPids; // ascending
    std::optional<double> cpuUsage;        // smoothed percent of one CPU; absent: keep the old value

    void applyTo(AppInfo& app) const;
};

// The result of one applied sample.
struct ResourceUsageUpdate {
    // In the order of the entries the sample was asked for; entries that left the list meanwhile
    // are not here.
    std::vector<AppResourceFigures> apps;
    // cpuUsage and memoryUsage summed over every listed entry once the figures are written.
    double cpuSum = 0;
    double memorySum = 0;

    // Writes each figure into the first entry with its id.
    void applyTo(std::vector<AppInfo>& apps) const;
    // A total is stored only when it moves by more than 0.5 (percent or megabytes).
    static bool shouldPublishTotal(double current, double sum) { return std::fabs(sum - current) > 0.5; }
};

// CPU and memory of the listed applications, counted over all of their processes: the main one,
// the instances folded into the entry, every descendant of those, and processes under the
// application's own folder unless they are in another listed entry's tree. A sample of every
// process runs off the main thread; a targeted one, a few reads, runs on the main thread as it is
// asked for. One sample at a time: requests that arrive meanwhile fold into one queued sample.
// Results are applied on the main thread, posted after the work that asked.
//
// How ProcessMonitor uses it (it owns one for its whole life):
//
//   ResourceSampler resources_{{
//       .runningApps = [this]() -> const std::vector<AppInfo>& { return runningApps.get(); },
//       .advancedProcessDetection = [this] { return settings && settings->enableAdvancedProcessDetection.get(); },
//       .isVariantCapable = &ProcessMonitor::isVariantCapable,
//       .apply = [this](const ResourceUsageUpdate& update) {
//           runningApps.modify([&](std::vector<AppInfo>& apps) { update.applyTo(apps); });
//           if (ResourceUsageUpdate::shouldPublishTotal(totalCPU, update.cpuSum)) totalCPU = update.cpuSum;
//           if (ResourceUsageUpdate::shouldPublishTotal(totalMemory, update.memorySum)) totalMemory = update.memorySum;
//       }}};
//
//   refreshResourceUsage(targeted)  ->  resources_.refreshResourceUsage(targeted)
//   pruneProcessState(keeping)      ->  resources_.pruneToLiveProcesses() on a full refresh: previous
//                                       CPU times are kept for every live process, not only for the
//                                       applications' pids
//
// (apply may instead write entry by entry, AppResourceFigures::applyTo on the first entry with the
// figures' id, when every write is to be announced on its own.) Everything is called on the main
// thread; apply runs on the main thread, posted through Scheduler::main() after the read.
class ResourceSampler {
public:
    struct Host {
        // The listed entries now (main thread).
        std::function<const std::vector<AppInfo>&()> runningApps;
        // Whether variant-capable applications are listed per profile; their entries then do not
        // claim processes by folder, only by process tree.
        std::function<bool()> advancedProcessDetection;
        std::function<bool(const QString& bundleIdentifier)> isVariantCapable;
        // Writes the figures (see ResourceUsageUpdate).
        std::function<void(const ResourceUsageUpdate&)> apply;
    };
    // Runs a sample of every process off the main thread. The default is a worker thread of the
    // sampler's own.
    using BackgroundRunner = std::function<void(std::function<void()> job)>;

    // table: nullptr reads ProcessTable::shared() at each request.
    explicit ResourceSampler(Host host, const ProcessTable* table = nullptr, BackgroundRunner runner = {});
    ~ResourceSampler(); // waits for a running read; its result is dropped
    ResourceSampler(const ResourceSampler&) = delete;
    ResourceSampler& operator=(const ResourceSampler&) = delete;

    // Main thread. targeted: only the processes already known for the listed entries; otherwise
    // every process of the system.
    void refreshResourceUsage(bool targeted);

    // Forgets previous CPU times of processes that no longer exist. Pass every live pid of the
    // process table, not only the applications' own pids: their helpers need theirs too.
    void prune(const std::vector<pid_t>& livePids);
    void pruneToLiveProcesses();

    // One whole sample on the calling thread (tests, benchmarks): read, aggregate, hand to apply.
    // Not while a background sample runs.
    ResourceUsageUpdate sampleNow(bool targeted);
    // Blocks until no background read runs (its result may still wait in the scheduler's queue).
    void waitForBackgroundWork();

    const ProcessMonitorResourceRefreshState& resourceRefreshState() const { return refreshState_; }
    std::optional<bool> queuedRefreshPrefersTargetedSampling() const { return queuedPrefersTargeted_; }
    // What the samples know of the processes; empty while a sample runs, which holds it.
    const ProcessResourceMetadataCache& resourceMetadataCache() const { return cache_; }
    double lastCPUUpdate() const { return lastCPUUpdate_; }
    const std::unordered_map<std::int32_t, double>& lastCPUTotalTimes() const { return lastCPUTotalTimes_; }

    // ---- the algorithm's pieces, pure ----

    // none: sample every process. Targeted: every positive root, secondary and related pid
    // (ascending); none when there is none.
    static std::optional<std::vector<std::int32_t>>
    trackedProcessIdentifiers(const std::vector<ProcessResourceTrackedPIDs>& tracked, bool targeted);
    static std::vector<ProcessResourceTrackedPIDs> trackedPIDs(const std::vector<ResourceTrackedAppSnapshot>& snapshots);

    // Attributes the sample to the entries and smooths CPU; updates the previous CPU times and the
    // time of the last sample (Scheduler::main().now()). Does not call apply.
    ResourceUsageUpdate aggregateResourceUsage(const ProcessResourceSample& sample,
                                               const std::vector<ResourceTrackedAppSnapshot>& snapshots);

private:
    struct Request {
        std::vector<ResourceTrackedAppSnapshot> snapshots;
        std::optional<std::vector<std::int32_t>> trackedPids;
        bool readPaths = true;
        EveryProcessSample every; // for a sample of every process
    };

    // The entry counts the processes under its own folder, which takes their executable paths.
    bool claimsFolder(const ResourceTrackedAppSnapshot& snapshot, bool advanced) const;

    Request makeRequest(bool targeted) const;
    void startResourceRefreshTask(Request request);
    void applyResourceSample(ProcessResourceSample sample, const std::vector<ResourceTrackedAppSnapshot>& snapshots);
    const ProcessTable& table() const { return table_ ? *table_ : ProcessTable::shared(); }

    Host host_;
    const ProcessTable* table_;
    BackgroundRunner runner_;
    std::unique_ptr<QThreadPool> pool_;

    ProcessMonitorResourceRefreshState refreshState_;
    std::optional<bool> queuedPrefersTargeted_;
    ProcessResourceMetadataCache cache_;
    // Each listed executable's own folder, by its path: resolving links costs a system call for
    // every folder on the way, and a running program's executable does not move. Kept for the
    // executables of the last request.
    mutable std::unordered_map<QString, QString> bundlePaths_;
    double lastCPUUpdate_;
    std::unordered_map<std::int32_t, double> lastCPUTotalTimes_;

    // Posted results hold this weakly, so a result that arrives after the sampler went is dropped.
    std::shared_ptr<ResourceSampler*> self_ = std::make_shared<ResourceSampler*>(this);
};

} // namespace orvo
