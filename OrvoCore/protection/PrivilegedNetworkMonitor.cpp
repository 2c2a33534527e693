#include "protection/PrivilegedNetworkMonitor.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncSleep.h"
#include "platform/Continuation.h"
#include "platform/ProcessTable.h"
#include "platform/Scheduler.h"
#include "processes/ProcessAncestry.h"
#include "protection/CoalescingProbe.h"
#include "protection/TrafficWindow.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

namespace orvo {

namespace {
struct HelperRequest {
    std::vector<std::int32_t> pids;
    std::uint64_t threshold = 0;
    PrivilegedNetworkMonitor::Direction direction = PrivilegedNetworkMonitor::Direction::download;
    Continuation<bool> answer;
    // An application's question also counts the processes that descend from these when measured.
    std::set<std::int32_t> treeRoots;
    // A decision's: its window begins no earlier than this.
    std::optional<double> since;
};

// A measurement that followed an application's tree answers only questions that follow it too.
using RatesKey = std::pair<std::vector<std::int32_t>, bool>;
} // namespace

// Two helper answers 250 ms apart for the union of a batch's processes.
class PrivilegedNetworkMonitor::Probe : public CoalescingProbe<PrivilegedNetworkMonitor::Probe, HelperRequest> {
public:
    explicit Probe(HelperNetworkSampleProviding& provider) : CoalescingProbe(kCoalescingDelay), provider_(provider) {}

    // since: a decision's, answered only by a measurement made for it, over a window that begins no
    // earlier than then.
    QCoro::Task<bool> hasActive(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction,
                                std::set<std::int32_t> treeRoots = {}, std::optional<double> since = std::nullopt)
    {
        const double now = Scheduler::main().now();
        if (unreachableSince_) {
            if (now - *unreachableSince_ < kUnreachableRetry)
                throw NetworkSamplerError(QStringLiteral("network sampler unavailable"));
            unreachableSince_.reset();
        }
        const auto cached = cachedRates_.find(RatesKey{traffic::cacheKey(pids), !treeRoots.empty()});
        if (!since && cached != cachedRates_.end() && now - cached->second.capturedAt < traffic::kResultReuse)
            co_return threshold < (direction == Direction::download ? cached->second.download : cached->second.upload);
        Continuation<bool> answer;
        enqueue(HelperRequest{std::move(pids), threshold, direction, answer, std::move(treeRoots), since});
        co_return co_await answer.wait();
    }

    static QCoro::Task<void> measure(std::shared_ptr<Probe> self, std::vector<HelperRequest> batch)
    {
        std::set<std::int32_t> distinct;
        bool followsTrees = false;
        for (const HelperRequest& request : batch) {
            distinct.insert(request.pids.begin(), request.pids.end());
            followsTrees = followsTrees || !request.treeRoots.empty();
        }
        // A child that started after the application was listed is known to nobody yet: every
        // process is asked about, and the ones that moved bytes are traced to their application.
        if (followsTrees)
            for (const pid_t pid : ProcessTable::shared().allProcessIdentifiers())
                if (pid > 0)
                    distinct.insert(pid);
        const std::vector<std::int32_t> pids(distinct.begin(), distinct.end());

        // A decision without recent readings of its question starts its own window now. An
        // application's question is its own processes, which its related processes may join later.
        const auto keyOf = [](const HelperRequest& request) { return RatesKey{traffic::cacheKey(request.pids), !request.treeRoots.empty()}; };
        const auto questionOf = [&](const HelperRequest& request) {
            return request.treeRoots.empty() ? keyOf(request) : RatesKey{{request.treeRoots.begin(), request.treeRoots.end()}, true};
        };
        const double askedAt = Scheduler::main().now();
        const bool ownWindow = std::any_of(batch.begin(), batch.end(), [&](const HelperRequest& request) {
            return request.since && !self->baselines_.find(questionOf(request), askedAt + traffic::kWindow, request.since);
        });
        const double window = ownWindow ? traffic::kDecisionWindow : traffic::kWindow;

        NetworkSamples before;
        NetworkSamples after;
        std::exception_ptr failure;
        try {
            before = co_await self->provider_.networkSamples(pids);
            if (before.empty()) {
                co_await sleepFor(kEmptyRetryDelay);
                before = co_await self->provider_.networkSamples(pids);
            }
            // No samples at all means none of these processes moved anything the helper saw:
            // every rate is zero, there is no window to wait for.
            if (!before.empty()) {
                co_await sleepFor(window);
                after = co_await self->provider_.networkSamples(pids);
            }
        } catch (...) {
            failure = std::current_exception();
        }

        if (failure) {
            if (self->provider_.meansHelperUnreachable(failure))
                self->unreachableSince_ = Scheduler::main().now();
            // Those that arrived meanwhile share the failure.
            std::vector<HelperRequest> waiting = self->takePending();
            for (HelperRequest& request : batch)
                request.answer.fail(failure);
            for (HelperRequest& request : waiting)
                request.answer.fail(failure);
            self->flushDone();
            co_return;
        }

        const double capturedAt = Scheduler::main().now();
        const auto bytesIn = [](const NetworkByteCounts& c) { return c.bytesIn; };
        const auto bytesOut = [](const NetworkByteCounts& c) { return c.bytesOut; };
        // One answer per question, from the window and from the bytes moved since the question's
        // previous measurement; the baselines are replaced only once every question is answered.
        std::map<RatesKey, Rates> measured;
        for (const HelperRequest& request : batch) {
            const RatesKey key = keyOf(request);
            if (measured.count(key))
                continue;
            const auto belongs = [&](std::int32_t pid) {
                return !request.treeRoots.empty() && ProcessAncestry::shared().isWithin(pid, request.treeRoots);
            };
            Rates rates;
            rates.capturedAt = capturedAt;
            rates.download = traffic::rateOfTree(request.pids, before, after, bytesIn, belongs, window);
            rates.upload = traffic::rateOfTree(request.pids, before, after, bytesOut, belongs, window);
            if (const auto baseline = self->baselines_.find(questionOf(request), capturedAt, request.since)) {
                const double seconds = capturedAt - baseline->at;
                rates.download = std::max(rates.download, traffic::averageRate(request.pids, baseline->readings, after, seconds, bytesIn,
                                                                               belongs, key.second));
                rates.upload = std::max(rates.upload, traffic::averageRate(request.pids, baseline->readings, after, seconds, bytesOut,
                                                                           belongs, key.second));
            }
            measured.emplace(key, rates);
        }
        for (const auto& [key, rates] : measured)
            self->cachedRates_[key] = rates;
        // An answer without samples (the helper's sampler has just started) lists nobody, so it
        // cannot tell later which processes are new.
        if (!after.empty())
            for (const HelperRequest& request : batch)
                self->baselines_.store(questionOf(request), capturedAt, after);
        for (HelperRequest& request : batch) {
            const Rates& rates = measured.at(keyOf(request));
            request.answer.resume(request.threshold < (request.direction == Direction::download ? rates.download : rates.upload));
        }
        self->flushDone();
    }

private:
    struct Rates {
        double capturedAt = 0;
        std::uint64_t download = 0;
        std::uint64_t upload = 0;
    };

    HelperNetworkSampleProviding& provider_;
    std::map<RatesKey, Rates> cachedRates_;
    traffic::Baselines<RatesKey, NetworkByteCounts> baselines_;
    std::optional<double> unreachableSince_;
};

PrivilegedNetworkMonitor::PrivilegedNetworkMonitor(HelperNetworkSampleProviding& client, std::shared_ptr<DiskIOFallbackMonitor> fallback)
    : fallback_(std::move(fallback)), probe_(std::make_shared<Probe>(client))
{
}

PrivilegedNetworkMonitor::~PrivilegedNetworkMonitor() = default;

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActive(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction)
{
    const std::shared_ptr<Probe> probe = probe_;
    co_return co_await probe->hasActive(std::move(pids), threshold, direction);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return check(std::move(app), threshold, Direction::download, std::nullopt);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return check(std::move(app), threshold, Direction::upload, std::nullopt);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return check(std::move(app), threshold, Direction::download, since);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return check(std::move(app), threshold, Direction::upload, since);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::check(AppInfo app, std::optional<std::uint64_t> threshold, Direction direction,
                                                  std::optional<double> since)
{
    const std::uint64_t limit = threshold.value_or(traffic::kDefaultThreshold);
    const bool timed = PerformanceDiagnostics::shared().isEnabled();
    const double startedAt = Scheduler::main().now();
    bool active = false;
    const std::vector<std::int32_t> pids = traffic::monitoredPids(app);
    if (enabled_ && !pids.empty()) {
        bool measured = false;
        try {
            const std::shared_ptr<Probe> probe = probe_;
            active = co_await probe->hasActive(pids, limit, direction, processTreeRoots(app), since);
            measured = true;
        } catch (...) {
        }
        if (!measured) {
            const std::shared_ptr<DiskIOFallbackMonitor> fallback = fallback_;
            if (since)
                active = direction == Direction::download ? co_await fallback->hasActiveWriteSince(app, limit, *since)
                                                          : co_await fallback->hasActiveReadSince(app, limit, *since);
            else
                active = direction == Direction::download ? co_await fallback->hasActiveWrite(app, limit)
                                                          : co_await fallback->hasActiveRead(app, limit);
        }
    }
    if (timed)
        PerformanceDiagnostics::shared().record(QStringLiteral("network.helperSample"), Scheduler::main().now() - startedAt);
    co_return active;
}

} // namespace orvo
