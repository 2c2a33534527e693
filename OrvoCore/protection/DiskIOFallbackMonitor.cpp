#include "protection/DiskIOFallbackMonitor.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncSleep.h"
#include "platform/Continuation.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/proc/ProcDiskCounters.h"
#include "processes/ProcessAncestry.h"
#include "protection/CoalescingProbe.h"
#include "protection/TrafficWindow.h"

#include <algorithm>
#include <map>
#include <set>

namespace orvo {

namespace {
struct FallbackRequest {
    std::vector<std::int32_t> pids;
    Continuation<DiskIOFallbackMonitor::Rates> answer;
    // Which earlier measurement this one continues: an application's question keeps its key while
    // its children come and go.
    std::vector<std::int32_t> question;
    // A decision's: its window begins no earlier than this.
    std::optional<double> since;
};
} // namespace

// One pair of readings of the union of a batch's processes, 250 ms apart, or a decision's window
// apart when a decision of the batch has no recent readings to start from.
class DiskIOFallbackMonitor::Probe : public CoalescingProbe<DiskIOFallbackMonitor::Probe, FallbackRequest> {
public:
    Probe(double coalescingDelay, const QString& procRoot) : CoalescingProbe(coalescingDelay), counters_(procRoot) {}

    // since: a decision's, answered only by a measurement made for it, over a window that begins no
    // earlier than then.
    QCoro::Task<Rates> rates(std::vector<std::int32_t> pids, std::vector<std::int32_t> question, std::optional<double> since)
    {
        const auto cached = cachedRates_.find(traffic::cacheKey(pids));
        if (!since && cached != cachedRates_.end() && Scheduler::main().now() - cached->second.capturedAt < traffic::kResultReuse)
            co_return cached->second.rates;
        Continuation<Rates> answer;
        enqueue(FallbackRequest{std::move(pids), answer, traffic::cacheKey(std::move(question)), since});
        co_return co_await answer.wait();
    }

    static QCoro::Task<void> measure(std::shared_ptr<Probe> self, std::vector<FallbackRequest> batch)
    {
        std::set<std::int32_t> all;
        for (const FallbackRequest& request : batch)
            all.insert(request.pids.begin(), request.pids.end());
        const double from = Scheduler::main().now();
        // A decision without recent readings of its application starts its own window now.
        const bool ownWindow = std::any_of(batch.begin(), batch.end(), [&](const FallbackRequest& request) {
            return request.since && !self->baselines_.find(request.question, from + traffic::kWindow, request.since);
        });
        const double window = ownWindow ? traffic::kDecisionWindow : traffic::kWindow;
        const Readings before = self->read(all);
        co_await sleepFor(window);
        const Readings after = self->read(all);

        const double at = Scheduler::main().now();
        const auto read = [](const ProcDiskCounters::Counters& c) { return c.read; };
        const auto written = [](const ProcDiskCounters::Counters& c) { return c.written; };
        const auto none = [](std::int32_t) { return false; };
        // One answer per question, from the window and from the bytes moved since the question's
        // previous measurement; the baselines are replaced only once every question is answered.
        std::map<std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>>, Rates> measured;
        const auto keyOf = [](const FallbackRequest& request) { return std::pair(traffic::cacheKey(request.pids), request.question); };
        for (const FallbackRequest& request : batch) {
            auto key = keyOf(request);
            if (measured.count(key))
                continue;
            Rates rates;
            rates.read = traffic::rate(request.pids, before, after, read, window);
            rates.written = traffic::rate(request.pids, before, after, written, window);
            if (const auto baseline = self->baselines_.find(request.question, at, request.since)) {
                const double seconds = at - baseline->at;
                rates.read = std::max(rates.read, traffic::averageRate(request.pids, baseline->readings, after, seconds, read, none, false));
                rates.written =
                    std::max(rates.written, traffic::averageRate(request.pids, baseline->readings, after, seconds, written, none, false));
            }
            measured.emplace(std::move(key), rates);
        }
        for (const FallbackRequest& request : batch) {
            self->cachedRates_[traffic::cacheKey(request.pids)] = CachedRates{at, measured.at(keyOf(request))};
            self->baselines_.store(request.question, at, after);
        }
        for (FallbackRequest& request : batch)
            request.answer.resume(measured.at(keyOf(request)));
        self->flushDone();
    }

private:
    struct CachedRates {
        double capturedAt = 0;
        Rates rates;
    };
    using Readings = std::map<std::int32_t, ProcDiskCounters::Counters>;

    Readings read(const std::set<std::int32_t>& pids) const
    {
        Readings readings;
        for (std::int32_t pid : pids)
            readings.emplace(pid, counters_.read(pid));
        return readings;
    }

    ProcDiskCounters counters_;
    std::map<std::vector<std::int32_t>, CachedRates> cachedRates_;
    traffic::Baselines<std::vector<std::int32_t>, ProcDiskCounters::Counters> baselines_;
};

DiskIOFallbackMonitor::DiskIOFallbackMonitor(double coalescingDelay, const QString& procRoot)
    : probe_(std::make_shared<Probe>(coalescingDelay, procRoot))
{
}

DiskIOFallbackMonitor::~DiskIOFallbackMonitor() = default;

QCoro::Task<DiskIOFallbackMonitor::Rates> DiskIOFallbackMonitor::rates(std::vector<std::int32_t> pids)
{
    const std::shared_ptr<Probe> probe = probe_;
    std::vector<std::int32_t> question = pids;
    co_return co_await probe->rates(std::move(pids), std::move(question), std::nullopt);
}

QCoro::Task<bool> DiskIOFallbackMonitor::hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return check(std::move(app), threshold, true, std::nullopt);
}

QCoro::Task<bool> DiskIOFallbackMonitor::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return check(std::move(app), threshold, false, std::nullopt);
}

QCoro::Task<bool> DiskIOFallbackMonitor::hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return check(std::move(app), threshold, true, since);
}

QCoro::Task<bool> DiskIOFallbackMonitor::hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return check(std::move(app), threshold, false, since);
}

QCoro::Task<bool> DiskIOFallbackMonitor::check(AppInfo app, std::optional<std::uint64_t> threshold, bool written,
                                               std::optional<double> since)
{
    const std::uint64_t limit = threshold.value_or(traffic::kDefaultThreshold);
    const bool timed = PerformanceDiagnostics::shared().isEnabled();
    const double startedAt = Scheduler::main().now();
    bool active = false;
    std::vector<std::int32_t> pids = traffic::monitoredPids(app);
    if (!pids.empty()) {
        // Disk counters name no process on their own: the application's tree is read now, so a
        // child started since the application was listed is measured too. The question is the
        // application's own processes, which its related processes may join later.
        const std::set<std::int32_t> roots = processTreeRoots(app);
        std::vector<std::int32_t> question = roots.empty() ? pids : std::vector<std::int32_t>(roots.begin(), roots.end());
        std::vector<std::int32_t> tree(roots.begin(), roots.end());
        for (const pid_t pid : ProcessAncestry::shared().descendants(roots))
            tree.push_back(pid);
        for (const std::int32_t pid : tree)
            if (std::find(pids.begin(), pids.end(), pid) == pids.end())
                pids.push_back(pid);
        const std::shared_ptr<Probe> probe = probe_;
        const Rates measured = co_await probe->rates(std::move(pids), std::move(question), since);
        const std::uint64_t rate = written ? measured.written : measured.read;
        active = rate > limit;
        if (active)
            qCDebug(log::diskIOFallback(), "disk %s above threshold for pid %d: %llu B/s > %llu", written ? "write" : "read", int(app.id),
                    static_cast<unsigned long long>(rate), static_cast<unsigned long long>(limit));
    }
    if (timed)
        PerformanceDiagnostics::shared().record(QStringLiteral("network.diskFallbackSample"), Scheduler::main().now() - startedAt);
    co_return active;
}

} // namespace orvo
