#include "protection/DiskIOMonitor.h"

#include "platform/PerformanceDiagnostics.h"
#include "platform/AsyncSleep.h"
#include "platform/Logging.h"
#include "platform/netsample/SystemNettopProcess.h"
#include "processes/ProcessAncestry.h"
#include "protection/TrafficWindow.h"

#include <QStringList>

#include <algorithm>

namespace orvo {

namespace {

// Output that never ends a line is not the sampler's; it is dropped rather than kept growing.
constexpr qsizetype kMaxPendingOutput = 64 * 1024;

// An optional sign, then the digits 0-9 only, within 32 bits.
std::optional<std::int32_t> parsePid(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t value = 0;
    for (QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
        if (value > std::int64_t(INT32_MAX) + 1)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return std::nullopt;
    return std::int32_t(value);
}

// The numeric characters of the field, which must then be the digits 0-9 of a 64-bit count:
// separators, signs and units are dropped ("1 234" is 1234).
std::optional<std::uint64_t> parseCount(QStringView text)
{
    std::uint64_t value = 0;
    bool any = false;
    for (QChar c : text) {
        if (!c.isNumber())
            continue;
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const std::uint64_t digit = c.unicode() - u'0';
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
        any = true;
    }
    if (!any)
        return std::nullopt;
    return value;
}

} // namespace

DiskIOMonitor::DiskIOMonitor(ProcessFactory processFactory) : processFactory_(std::move(processFactory))
{
    if (!processFactory_)
        processFactory_ = [] { return std::make_unique<SystemNettopProcess>(); };
}

DiskIOMonitor::~DiskIOMonitor()
{
    *alive_ = false;
    monitoring_ = false;
    restart_.cancel();
    nettopProcess_.reset();
    wakeOutputWaiters(false);
}

void DiskIOMonitor::startMonitoring()
{
    if (monitoring_)
        return;
    monitoring_ = true;
    restartDelay_ = kFirstRestartDelay;
    launchChild();
}

void DiskIOMonitor::stopMonitoring()
{
    monitoring_ = false;
    restart_.cancel();
    std::unique_ptr<NettopProcess> process = std::move(nettopProcess_);
    pendingOutput_.clear();
    latestSamples_.clear();
    baselines_ = {};
    firstOutputAt_.reset();
    lastOutputAt_.reset();
    wakeOutputWaiters(false);
    if (process) {
        process->onOutput = nullptr;
        process->onFinished = nullptr;
        if (process->isRunning())
            process->terminate();
    }
}

bool DiskIOMonitor::isChildRunning() const
{
    return nettopProcess_ && nettopProcess_->isRunning();
}

void DiskIOMonitor::launchChild()
{
    restart_.cancel();
    pendingOutput_.clear();
    firstOutputAt_.reset();
    nettopProcess_ = processFactory_();
    nettopProcess_->onOutput = [this](const QByteArray& data) { consume(data); };
    nettopProcess_->onFinished = [this] { childFinished(); };
    if (const std::optional<QString> error = nettopProcess_->launch()) {
        qCDebug(log::networkIO(), "[NetworkIO] orvo-netsample unavailable: %s", qUtf8Printable(*error));
        wakeOutputWaiters(false);
        scheduleRestart();
        return;
    }
    childStartedAt_ = Scheduler::main().now();
}

void DiskIOMonitor::childFinished()
{
    if (!monitoring_)
        return;
    if (Scheduler::main().now() - childStartedAt_ >= kRestartResetAfter)
        restartDelay_ = kFirstRestartDelay;
    qCInfo(log::networkIO(), "[NetworkIO] network sampler ended; starting it again in %.0f s", restartDelay_);
    wakeOutputWaiters(false);
    scheduleRestart();
}

void DiskIOMonitor::scheduleRestart()
{
    const double delay = restartDelay_;
    restartDelay_ = std::min(restartDelay_ * 2, kLastRestartDelay);
    // The ended child is replaced from the timer, never from inside its own signal.
    restart_ = Scheduler::main().after(delay, [this, alive = alive_] {
        if (*alive && monitoring_)
            launchChild();
    });
}

void DiskIOMonitor::consume(const QByteArray& data)
{
    pendingOutput_ += data;
    const qsizetype end = pendingOutput_.lastIndexOf('\n');
    if (end < 0) {
        if (pendingOutput_.size() > kMaxPendingOutput) {
            pendingOutput_.clear();
            if (!std::exchange(garbageLogged_, true))
                qCInfo(log::networkIO(), "[NetworkIO] ignoring network sampler output that is not a sample line");
        }
        return;
    }
    const QByteArray complete = pendingOutput_.left(end);
    pendingOutput_.remove(0, end + 1);

    const double now = Scheduler::main().now();
    // Lines end at "\n" only: the sampler writes nothing else between samples, and a name holding
    // another line separator must not split a line in two.
    for (const QByteArray& line : complete.split('\n')) {
        if (line.isEmpty())
            continue;
        if (const std::optional<NetworkSample> sample = parseLine(QString::fromUtf8(line))) {
            if (!firstOutputAt_)
                firstOutputAt_ = now;
            auto [it, added] = latestSamples_.try_emplace(sample->pid);
            Entry& entry = it->second;
            // A process seen for the first time, or one whose counts went back (a new process
            // under the pid), is traced now, while it surely runs.
            if (added || sample->bytesIn < entry.sample.bytesIn || sample->bytesOut < entry.sample.bytesOut) {
                entry.ancestors = ProcessAncestry::shared().ancestors(sample->pid);
                entry.origin = now - *firstOutputAt_ < kInitialListing ? *sample : NetworkSample{sample->pid, 0, 0};
            }
            entry.sample = *sample;
            entry.seenAt = now;
        } else if (!std::exchange(garbageLogged_, true))
            qCInfo(log::networkIO(), "[NetworkIO] ignoring network sampler output that is not a sample line");
    }
    if (now - lastPrune_ >= 1.0) {
        lastPrune_ = now;
        std::erase_if(latestSamples_, [now](const auto& entry) { return now - entry.second.seenAt >= kSampleLifetime; });
    }
    lastOutputAt_ = now;
    wakeOutputWaiters(true);
}

bool DiskIOMonitor::isOutputLate(double askedAt) const
{
    return isChildRunning() && lastOutputAt_ && *lastOutputAt_ <= askedAt && askedAt - *lastOutputAt_ < kSilence;
}

void DiskIOMonitor::wakeOutputWaiters(bool arrived)
{
    // Taken first: a waiter that runs now may wait again.
    for (Continuation<bool>& waiter : std::exchange(outputWaiters_, {}))
        waiter.resume(arrived);
}

std::map<std::int32_t, DiskIOMonitor::NetworkSample> DiskIOMonitor::latestSamples() const
{
    std::map<std::int32_t, NetworkSample> samples;
    for (const auto& [pid, entry] : latestSamples_)
        samples.emplace(pid, entry.sample);
    return samples;
}

std::optional<DiskIOMonitor::NetworkSample> DiskIOMonitor::parseLine(QStringView line)
{
    const qsizetype lastComma = line.lastIndexOf(u',');
    if (lastComma <= 0)
        return std::nullopt;
    const qsizetype middleComma = line.left(lastComma).lastIndexOf(u',');
    if (middleComma < 0)
        return std::nullopt;
    const QStringView head = line.left(middleComma).trimmed();
    const qsizetype dot = head.lastIndexOf(u'.');
    if (dot < 0)
        return std::nullopt;
    const std::optional<std::int32_t> pid = parsePid(head.mid(dot + 1));
    if (!pid || *pid < 1)
        return std::nullopt;
    const std::optional<std::uint64_t> bytesIn = parseCount(line.mid(middleComma + 1, lastComma - middleComma - 1).trimmed());
    const std::optional<std::uint64_t> bytesOut = parseCount(line.mid(lastComma + 1).trimmed());
    if (!bytesIn || !bytesOut)
        return std::nullopt;
    return NetworkSample{*pid, *bytesIn, *bytesOut};
}

std::map<std::int32_t, DiskIOMonitor::NetworkSample> DiskIOMonitor::snapshot(const std::vector<std::int32_t>& pids) const
{
    std::map<std::int32_t, NetworkSample> samples;
    for (std::int32_t pid : pids)
        if (const auto it = latestSamples_.find(pid); it != latestSamples_.end())
            samples.emplace(pid, it->second.sample);
    return samples;
}

bool DiskIOMonitor::isInTree(std::int32_t pid, const std::set<std::int32_t>& treeRoots) const
{
    if (treeRoots.count(pid))
        return true;
    ProcessAncestry& ancestry = ProcessAncestry::shared();
    if (const auto ancestors = ancestry.ancestors(pid))
        return ancestry.leadsTo(*ancestors, treeRoots);
    // Ended since: traced by what it was when the sampler first listed it.
    const auto it = latestSamples_.find(pid);
    return it != latestSamples_.end() && it->second.ancestors && ancestry.leadsTo(*it->second.ancestors, treeRoots);
}

QCoro::Task<bool> DiskIOMonitor::checkTraffic(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction)
{
    return measure(std::move(pids), threshold, direction, std::nullopt);
}

QCoro::Task<bool> DiskIOMonitor::checkTraffic(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction,
                                              std::set<std::int32_t> treeRoots)
{
    return measure(std::move(pids), threshold, direction, std::move(treeRoots));
}

QCoro::Task<bool> DiskIOMonitor::measure(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction,
                                         std::optional<std::set<std::int32_t>> treeRoots, std::optional<double> since)
{
    const bool timed = PerformanceDiagnostics::shared().isEnabled();
    const double startedAt = Scheduler::main().now();
    const auto finish = [&](bool answer) {
        if (timed)
            PerformanceDiagnostics::shared().record(QStringLiteral("network.nettopSample"), Scheduler::main().now() - startedAt);
        return answer;
    };
    // Without any sample yet (not started, or nothing delivered) there is nothing to wait for.
    if (pids.empty() || latestSamples_.empty())
        co_return finish(false);

    const std::vector<std::int32_t> set = traffic::cacheKey(std::move(pids));
    // An application's question is its own processes, which its related processes may join later.
    const BaselineKey key{treeRoots && !treeRoots->empty() ? std::vector<std::int32_t>(treeRoots->begin(), treeRoots->end()) : set,
                          direction, treeRoots.has_value()};
    // The readings a window may start from: the previous check's of the same question, else the
    // sampler's first output (a question asked for the first time looks back to it).
    const auto startFrom = [&](double at) -> std::optional<double> {
        if (const auto baseline = baselines_.find(key, at, since))
            return baseline->at;
        if (firstOutputAt_ && at - *firstOutputAt_ >= traffic::kWindow && at - *firstOutputAt_ <= traffic::kRecentSpan
            && (!since || *firstOutputAt_ >= *since))
            return *firstOutputAt_;
        return std::nullopt;
    };
    // A decision without recent readings of its question makes a window of its own.
    const double window = since && !startFrom(startedAt + traffic::kWindow) ? traffic::kDecisionWindow : traffic::kWindow;
    // With a tree to follow, every sampled process is read: a child that started since the
    // application was listed is found by its descent once it moves bytes.
    const auto before = treeRoots ? latestSamples() : snapshot(set);
    const auto alive = alive_;
    co_await sleepFor(window);
    if (!*alive)
        co_return false;
    // A decision rests on counts the sampler took after it was asked: on a loaded machine its
    // output may come later than the window, and is waited for (the caller bounds the wait).
    while (since && isOutputLate(startedAt)) {
        Continuation<bool> next;
        outputWaiters_.push_back(next);
        const bool arrived = co_await next.wait();
        if (!*alive)
            co_return false;
        if (!arrived)
            break;
    }
    const auto after = treeRoots ? latestSamples() : snapshot(set);

    const auto belongs = [&](std::int32_t pid) { return treeRoots && isInTree(pid, *treeRoots); };
    const auto field = [direction](const NetworkSample& s) { return direction == Direction::download ? s.bytesIn : s.bytesOut; };
    std::uint64_t rate = traffic::rateOfTree(set, before, after, field, belongs, window);
    // Bytes moved since the previous check of the same question count at their average; the first
    // check of a question looks back to the sampler's start. A process that was not listed then
    // counts from what it is known to have moved from.
    const double at = Scheduler::main().now();
    const auto unlisted = [&](std::int32_t pid, const NetworkSample& now) {
        const auto it = latestSamples_.find(pid);
        return field(it == latestSamples_.end() ? now : it->second.origin);
    };
    if (const auto baseline = baselines_.find(key, at, since))
        rate = std::max(rate, traffic::averageRate(set, baseline->readings, after, at - baseline->at, field, belongs,
                                                   treeRoots.has_value(), unlisted));
    else if (const auto from = startFrom(at))
        rate = std::max(rate, traffic::averageRate(set, {}, after, at - *from, field, belongs, treeRoots.has_value(), unlisted));
    baselines_.store(key, at, after);
    if (rate != 0) {
        QStringList listed;
        for (std::int32_t pid : set)
            listed << QString::number(pid);
        // The pids are private: debug level only.
        qCDebug(log::networkIO(), "[NetworkIO] pids=[%s] direction=%s rate=%llu B/s threshold=%llu", qUtf8Printable(listed.join(QStringLiteral(", "))),
                direction == Direction::download ? "download" : "upload", static_cast<unsigned long long>(rate),
                static_cast<unsigned long long>(threshold));
    }
    co_return finish(rate > threshold);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return checkTraffic(traffic::monitoredPids(app), threshold.value_or(traffic::kDefaultThreshold), Direction::download,
                        processTreeRoots(app));
}

QCoro::Task<bool> DiskIOMonitor::hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold)
{
    return checkTraffic(traffic::monitoredPids(app), threshold.value_or(traffic::kDefaultThreshold), Direction::upload,
                        processTreeRoots(app));
}

QCoro::Task<bool> DiskIOMonitor::hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return measure(traffic::monitoredPids(app), threshold.value_or(traffic::kDefaultThreshold), Direction::download, processTreeRoots(app),
                   since);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since)
{
    return measure(traffic::monitoredPids(app), threshold.value_or(traffic::kDefaultThreshold), Direction::upload, processTreeRoots(app),
                   since);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveWrite(AppInfo app)
{
    return hasActiveWrite(std::move(app), std::nullopt);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveRead(AppInfo app)
{
    return hasActiveRead(std::move(app), std::nullopt);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveWrite(std::int32_t pid, std::uint64_t threshold)
{
    return checkTraffic({pid}, threshold, Direction::download);
}

QCoro::Task<bool> DiskIOMonitor::hasActiveRead(std::int32_t pid, std::uint64_t threshold)
{
    return checkTraffic({pid}, threshold, Direction::upload);
}

} // namespace orvo
