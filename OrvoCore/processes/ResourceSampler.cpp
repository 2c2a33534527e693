#include "processes/ResourceSampler.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "processes/QuitAttempt.h"

#include <QThreadPool>

#include <algorithm>
#include <unordered_set>
#include <utility>

namespace orvo {

namespace {

// Samples closer together than this leave CPU figures alone: the quotient would be noise.
constexpr double kMinimumCPUInterval = 0.05;
constexpr double kNewCPUWeight = 0.6;
constexpr double kOldCPUWeight = 0.4;
// At most this many processes are sampled on the main thread: one read of a few microseconds each.
constexpr std::size_t kMainThreadSamplePids = 256;

} // namespace

void AppResourceFigures::applyTo(AppInfo& app) const
{
    app.memoryUsage = memoryUsage;
    app.relatedPids = relatedPids;
    if (cpuUsage)
        app.cpuUsage = *cpuUsage;
}

void ResourceUsageUpdate::applyTo(std::vector<AppInfo>& list) const
{
    for (const AppResourceFigures& figures : apps) {
        auto it = std::find_if(list.begin(), list.end(), [&](const AppInfo& a) { return a.id == figures.id; });
        if (it != list.end())
            figures.applyTo(*it);
    }
}

ResourceSampler::ResourceSampler(Host host, const ProcessTable* table, BackgroundRunner runner)
    : host_(std::move(host)), table_(table), runner_(std::move(runner)), lastCPUUpdate_(Scheduler::main().now())
{
    if (!runner_) {
        pool_ = std::make_unique<QThreadPool>();
        pool_->setMaxThreadCount(1);
        // The worker stays between samples: with the pool's 30 s expiry it ended and a new one was
        // made at nearly every 30 s listing, a thread's start and end on each idle refresh.
        pool_->setExpiryTimeout(-1);
        runner_ = [pool = pool_.get()](std::function<void()> job) { pool->start(std::move(job)); };
    }
}

ResourceSampler::~ResourceSampler()
{
    self_.reset();
    if (pool_)
        pool_->waitForDone();
}

// ---- requests and coalescing (main thread) ----

ResourceSampler::Request ResourceSampler::makeRequest(bool targeted) const
{
    Request request;
    if (host_.runningApps) {
        const auto& apps = host_.runningApps();
        request.snapshots.reserve(apps.size());
        std::unordered_map<QString, QString> folders;
        const auto folderOf = [&](const QString& executable) {
            const auto known = bundlePaths_.find(executable);
            const QString folder = known != bundlePaths_.end() ? known->second
                                                               : ResourceTrackedAppSnapshot::bundlePathForExecutable(executable);
            folders.emplace(executable, folder);
            return folder;
        };
        for (const AppInfo& app : apps) {
            // A demo row's process is made up: its figures are part of the sample, never read.
            if (app.runningApp && QuitAttempt::isSampleRow(app))
                continue;
            request.snapshots.push_back(ResourceTrackedAppSnapshot::from(app, folderOf));
        }
        bundlePaths_ = std::move(folders);
    }
    request.trackedPids = trackedProcessIdentifiers(trackedPIDs(request.snapshots), targeted);
    const bool advanced = host_.advancedProcessDetection && host_.advancedProcessDetection();
    request.readPaths = std::any_of(request.snapshots.begin(), request.snapshots.end(),
                                    [&](const ResourceTrackedAppSnapshot& s) { return claimsFolder(s, advanced); });
    if (!request.trackedPids) {
        // A sample of every process measures what the entries may count, and what is new.
        for (const ResourceTrackedAppSnapshot& snapshot : request.snapshots) {
            request.every.roots.push_back(snapshot.id);
            request.every.roots.insert(request.every.roots.end(), snapshot.secondaryPids.begin(), snapshot.secondaryPids.end());
            if (claimsFolder(snapshot, advanced))
                request.every.folders.push_back(snapshot.bundlePath);
        }
        // The listing of the refresh that asks, when it made one anyway.
        request.every.listing = ProcessListingScope::openListing(table());
    }
    return request;
}

void ResourceSampler::refreshResourceUsage(bool targeted)
{
    // A queued sample takes its entries when it starts, so none are taken for it now.
    if (refreshState_.isRunning) {
        refreshState_.hasQueuedRefresh = true;
        // The queued sample is targeted only when every request folded into it was.
        queuedPrefersTargeted_ = queuedPrefersTargeted_ ? (*queuedPrefersTargeted_ && targeted) : targeted;
        return;
    }
    refreshState_.isRunning = true;
    refreshState_.hasQueuedRefresh = false;
    queuedPrefersTargeted_.reset();
    startResourceRefreshTask(makeRequest(targeted));
}

void ResourceSampler::startResourceRefreshTask(Request request)
{
    Scheduler* scheduler = &Scheduler::main();
    const ProcessTable* table = &this->table();
    const bool timed = PerformanceDiagnostics::shared().isEnabled();
    std::weak_ptr<ResourceSampler*> weak = self_;
    // A sample of the entries' own processes reads a few files each: it is read here, on the main
    // thread's wake-up that asked for it, where a worker would wake, and then wake the main thread
    // again for its result. A sample of every process goes to the worker.
    const bool here = request.trackedPids && request.trackedPids->size() <= kMainThreadSamplePids;
    // The job takes the cache along (one sample runs at a time, and the cache holds every process:
    // a copy would cost what the machine's processes do) and never touches the sampler; only the
    // posted result does, on the main thread, which gives the cache back.
    auto job = [scheduler, table, timed, weak, cache = std::move(cache_), request = std::move(request)]() mutable {
        const double started = timed ? scheduler->now() : 0;
        ProcessResourceSample sample
            = sampleProcessResources(*table, std::move(cache), request.trackedPids, request.readPaths, &request.every);
        if (timed)
            PerformanceDiagnostics::shared().record(QStringLiteral("processMonitor.resourceRefresh"),
                                                    scheduler->now() - started);
        scheduler->post([weak, sample = std::move(sample), snapshots = std::move(request.snapshots)]() mutable {
            if (auto self = weak.lock())
                (*self)->applyResourceSample(std::move(sample), snapshots);
        });
    };
    if (here)
        job();
    else
        runner_(std::move(job));
}

void ResourceSampler::applyResourceSample(ProcessResourceSample sample, const std::vector<ResourceTrackedAppSnapshot>& snapshots)
{
    const ResourceUsageUpdate update = aggregateResourceUsage(sample, snapshots);
    cache_ = std::move(sample.cache);
    if (host_.apply)
        host_.apply(update);
    if (refreshState_.hasQueuedRefresh) {
        refreshState_.isRunning = true;
        refreshState_.hasQueuedRefresh = false;
        const bool targeted = queuedPrefersTargeted_.value_or(false);
        queuedPrefersTargeted_.reset();
        startResourceRefreshTask(makeRequest(targeted));
    } else {
        refreshState_.isRunning = false;
    }
}

void ResourceSampler::prune(const std::vector<pid_t>& livePids)
{
    const std::unordered_set<std::int32_t> live(livePids.begin(), livePids.end());
    std::erase_if(lastCPUTotalTimes_, [&](const auto& entry) { return !live.contains(entry.first); });
}

void ResourceSampler::pruneToLiveProcesses() { prune(ProcessListingScope::pids(table())); }

ResourceUsageUpdate ResourceSampler::sampleNow(bool targeted)
{
    const Request request = makeRequest(targeted);
    ProcessResourceSample sample
        = sampleProcessResources(table(), std::move(cache_), request.trackedPids, request.readPaths, &request.every);
    ResourceUsageUpdate update = aggregateResourceUsage(sample, request.snapshots);
    cache_ = std::move(sample.cache);
    if (host_.apply)
        host_.apply(update);
    return update;
}

void ResourceSampler::waitForBackgroundWork()
{
    if (pool_)
        pool_->waitForDone();
}

// ---- the read (any thread) ----

std::vector<ProcessResourceTrackedPIDs> ResourceSampler::trackedPIDs(const std::vector<ResourceTrackedAppSnapshot>& snapshots)
{
    std::vector<ProcessResourceTrackedPIDs> tracked;
    tracked.reserve(snapshots.size());
    for (const auto& s : snapshots)
        tracked.push_back({s.id, s.secondaryPids, s.knownRelatedPids});
    return tracked;
}

std::optional<std::vector<std::int32_t>>
ResourceSampler::trackedProcessIdentifiers(const std::vector<ProcessResourceTrackedPIDs>& tracked, bool targeted)
{
    if (!targeted)
        return std::nullopt;
    std::vector<std::int32_t> pids;
    for (const auto& t : tracked) {
        if (t.root > 0)
            pids.push_back(t.root);
        for (std::int32_t pid : t.secondary)
            if (pid > 0)
                pids.push_back(pid);
        for (std::int32_t pid : t.related)
            if (pid > 0)
                pids.push_back(pid);
    }
    if (pids.empty())
        return std::nullopt;
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

// ---- aggregation (main thread) ----

bool ResourceSampler::claimsFolder(const ResourceTrackedAppSnapshot& snapshot, bool advanced) const
{
    // Profiles listed apart share one folder: none of them may claim all of it.
    const bool perProfile = advanced && snapshot.bundleIdentifier && host_.isVariantCapable
                            && host_.isVariantCapable(*snapshot.bundleIdentifier);
    return !snapshot.bundlePath.isEmpty() && !perProfile;
}

ResourceUsageUpdate ResourceSampler::aggregateResourceUsage(const ProcessResourceSample& sample,
                                                            const std::vector<ResourceTrackedAppSnapshot>& snapshots)
{
    const double now = Scheduler::main().now();
    const double elapsed = now - lastCPUUpdate_;
    lastCPUUpdate_ = now;

    // Children by parent: (parent, child) pairs sorted by parent; no entry, no tree to walk.
    std::vector<std::pair<std::int32_t, std::int32_t>> children;
    if (!snapshots.empty()) {
        children.reserve(sample.cache.parentMap.size());
        for (const auto& [child, parent] : sample.cache.parentMap)
            children.emplace_back(parent, child);
        std::sort(children.begin(), children.end());
    }

    qCDebug(log::processMonitor(), "[process_tree] found %ld pids. parent_map size: %ld", long(sample.stats.size()),
            long(sample.cache.parentMap.size()));

    const bool advanced = host_.advancedProcessDetection && host_.advancedProcessDetection();
    // Entries are written on a copy first, so figures and sums follow the same order of writes as
    // the host's own list will.
    std::vector<AppInfo> apps = host_.runningApps ? host_.runningApps() : std::vector<AppInfo>{};

    // Each listed entry's own tree: its process, its instances and every descendant of those.
    std::vector<std::vector<std::int32_t>> descendants(snapshots.size());
    std::unordered_set<std::int32_t> inSomeTree;
    std::vector<std::int32_t> work;
    std::unordered_set<std::int32_t> visited;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const ResourceTrackedAppSnapshot& snapshot = snapshots[i];
        if (std::none_of(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.id == snapshot.id; }))
            continue;
        work.assign(1, snapshot.id);
        work.insert(work.end(), snapshot.secondaryPids.begin(), snapshot.secondaryPids.end());
        visited.clear();
        visited.insert(work.begin(), work.end());
        inSomeTree.insert(work.begin(), work.end());
        while (!work.empty()) {
            const std::int32_t parent = work.back();
            work.pop_back();
            auto range = std::equal_range(children.begin(), children.end(), std::pair{parent, INT32_MIN},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto it = range.first; it != range.second; ++it) {
                if (visited.insert(it->second).second) {
                    descendants[i].push_back(it->second);
                    inSomeTree.insert(it->second);
                    work.push_back(it->second);
                }
            }
        }
        std::sort(descendants[i].begin(), descendants[i].end());
    }

    ResourceUsageUpdate update;
    std::unordered_set<std::int32_t> related;
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        const ResourceTrackedAppSnapshot& snapshot = snapshots[i];
        auto entry = std::find_if(apps.begin(), apps.end(), [&](const AppInfo& a) { return a.id == snapshot.id; });
        if (entry == apps.end())
            continue;

        related.clear();
        if (claimsFolder(snapshot, advanced)) {
            // Applications shipped in one folder are listed apart: a process in another listed
            // entry's tree is that entry's, or one application's sound, recording or traffic would
            // keep its neighbours too.
            const auto own = [&](std::int32_t pid) {
                return pid == snapshot.id || snapshot.secondaryPids.count(pid)
                       || std::binary_search(descendants[i].begin(), descendants[i].end(), pid);
            };
            for (const auto& [pid, stat] : sample.stats)
                if (stat.path.startsWith(snapshot.bundlePath) && (!inSomeTree.count(pid) || own(pid)))
                    related.insert(pid);
        }
        related.insert(descendants[i].begin(), descendants[i].end());

        std::vector<std::int32_t> processes(related.begin(), related.end());
        processes.push_back(snapshot.id);
        processes.insert(processes.end(), snapshot.secondaryPids.begin(), snapshot.secondaryPids.end());
        std::sort(processes.begin(), processes.end());
        processes.erase(std::unique(processes.begin(), processes.end()), processes.end());

        double memory = 0;
        double cpuDelta = 0;
        for (std::int32_t pid : processes) {
            auto measured = sample.stats.find(pid);
            if (measured == sample.stats.end())
                continue;
            memory += measured->second.memory;
            const double current = measured->second.cpuTime;
            auto [previous, inserted] = lastCPUTotalTimes_.try_emplace(pid, current);
            const double delta = current - previous->second;
            previous->second = current;
            // A smaller total means a new process took the pid over.
            if (!inserted && delta >= 0)
                cpuDelta += delta;
        }

        AppResourceFigures figures;
        figures.id = snapshot.id;
        figures.memoryUsage = memory;
        figures.relatedPids.assign(related.begin(), related.end());
        std::sort(figures.relatedPids.begin(), figures.relatedPids.end());
        if (elapsed > kMinimumCPUInterval) {
            const double percent = cpuDelta / elapsed * 100.0;
            figures.cpuUsage = kNewCPUWeight * percent + kOldCPUWeight * entry->cpuUsage;
        }
        figures.applyTo(*entry);
        update.apps.push_back(std::move(figures));
    }

    std::erase_if(lastCPUTotalTimes_, [&](const auto& e) { return !sample.stats.contains(e.first); });

    for (const AppInfo& app : apps) {
        update.cpuSum += app.cpuUsage;
        update.memorySum += app.memoryUsage;
    }
    return update;
}

} // namespace orvo
