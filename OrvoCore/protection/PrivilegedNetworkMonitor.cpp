#include "protection/PrivilegedNetworkMonitor.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncSleep.h"
#include "platform/Continuation.h"
#include "platform/Scheduler.h"
#include "protection/CoalescingProbe.h"
#include "protection/TrafficWindow.h"

#include <optional>
#include <set>

namespace orvo {

namespace {
struct HelperRequest {
    std::vector<std::int32_t> pids;
    std::uint64_t threshold = 0;
    PrivilegedNetworkMonitor::Direction direction = PrivilegedNetworkMonitor::Direction::download;
    Continuation<bool> answer;
};
} // namespace

// Two helper answers 250 ms apart for the union of a batch's processes.
class PrivilegedNetworkMonitor::Probe : public CoalescingProbe<PrivilegedNetworkMonitor::Probe, HelperRequest> {
public:
    explicit Probe(HelperNetworkSampleProviding& provider) : CoalescingProbe(kCoalescingDelay), provider_(provider) {}

    QCoro::Task<bool> hasActive(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction)
    {
        const double now = Scheduler::main().now();
        if (unreachableSince_) {
            if (now - *unreachableSince_ < kUnreachableRetry)
                throw NetworkSamplerError(QStringLiteral("network sampler unavailable"));
            unreachableSince_.reset();
        }
        const auto cached = cachedRates_.find(traffic::cacheKey(pids));
        if (cached != cachedRates_.end() && now - cached->second.capturedAt < traffic::kResultReuse)
            co_return threshold < (direction == Direction::download ? cached->second.download : cached->second.upload);
        Continuation<bool> answer;
        enqueue(HelperRequest{std::move(pids), threshold, direction, answer});
        co_return co_await answer.wait();
    }

    static QCoro::Task<void> measure(std::shared_ptr<Probe> self, std::vector<HelperRequest> batch)
    {
        std::set<std::int32_t> distinct;
        for (const HelperRequest& request : batch)
            distinct.insert(request.pids.begin(), request.pids.end());
        const std::vector<std::int32_t> pids(distinct.begin(), distinct.end());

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
                co_await sleepFor(traffic::kWindow);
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
        for (HelperRequest& request : batch) {
            Rates rates;
            rates.capturedAt = capturedAt;
            rates.download = traffic::rate(request.pids, before, after, [](const NetworkByteCounts& c) { return c.bytesIn; });
            rates.upload = traffic::rate(request.pids, before, after, [](const NetworkByteCounts& c) { return c.bytesOut; });
            self->cachedRates_[traffic::cacheKey(request.pids)] = rates;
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
    std::map<std::vector<std::int32_t>, Rates> cachedRates_;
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
    return check(std::move(app), threshold, Direction::download);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return check(std::move(app), threshold, Direction::upload);
}

QCoro::Task<bool> PrivilegedNetworkMonitor::check(AppInfo app, std::optional<std::uint64_t> threshold, Direction direction)
{
    const std::uint64_t limit = threshold.value_or(traffic::kDefaultThreshold);
    const bool timed = PerformanceDiagnostics::shared().isEnabled();
    const double startedAt = Scheduler::main().now();
    bool active = false;
    const std::vector<std::int32_t> pids = traffic::monitoredPids(app);
    if (enabled_ && !pids.empty()) {
        bool measured = false;
        try {
            active = co_await hasActive(pids, limit, direction);
            measured = true;
        } catch (...) {
        }
        if (!measured) {
            const std::shared_ptr<DiskIOFallbackMonitor> fallback = fallback_;
            active = direction == Direction::download ? co_await fallback->hasActiveWrite(app, limit)
                                                      : co_await fallback->hasActiveRead(app, limit);
        }
    }
    if (timed)
        PerformanceDiagnostics::shared().record(QStringLiteral("network.helperSample"), Scheduler::main().now() - startedAt);
    co_return active;
}

} // namespace orvo
