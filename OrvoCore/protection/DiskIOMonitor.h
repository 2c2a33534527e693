#pragma once

#include "platform/Continuation.h"
#include "platform/NettopProcess.h"
#include "platform/Scheduler.h"
#include "processes/ProcessAncestry.h"
#include "protection/NetworkSamplerLifecycle.h"
#include "protection/TrafficWindow.h"

#include <QByteArray>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

namespace orvo {

// Network traffic per process from the orvo-netsample child, which prints
// "name.pid,bytes_in,bytes_out" for every process with TCP sockets four times a second. The
// latest counts of each process are kept; a check compares them 250 ms apart, and also with what
// the previous check of the same question read (traffic in bursts shows at its average). The child runs
// between startMonitoring() and stopMonitoring(), and is started again, after a growing pause,
// whenever it ends or cannot be started meanwhile. Main thread only.
class DiskIOMonitor final : public NetworkSamplerLifecycle {
public:
    struct NetworkSample {
        std::int32_t pid = 0;
        std::uint64_t bytesIn = 0;
        std::uint64_t bytesOut = 0;
        bool operator==(const NetworkSample&) const = default;
    };
    enum class Direction { download, upload };

    // Pauses before starting a child again: doubling from the first to the last; back to the
    // first once a child has run for kRestartResetAfter seconds.
    static constexpr double kFirstRestartDelay = 1.0;
    static constexpr double kLastRestartDelay = 60.0;
    static constexpr double kRestartResetAfter = 60.0;
    // A process the sampler stopped listing (its sockets closed) is forgotten after this long.
    static constexpr double kSampleLifetime = 10.0;
    // Processes the sampler lists within this long of its first output were there before it: their
    // counts include what they moved before. A process listed later moved all of its bytes since.
    static constexpr double kInitialListing = 1.0;
    // A sampler that printed nothing for this long before a question has nothing to list: it is
    // not waited for. One that printed within it and not since the question is late.
    static constexpr double kSilence = 1.0;

    using ProcessFactory = std::function<std::unique_ptr<NettopProcess>()>;

    // The default factory runs orvo-netsample as the user every 0.25 s.
    explicit DiskIOMonitor(ProcessFactory processFactory = {});
    ~DiskIOMonitor() override;

    void startMonitoring() override;
    void stopMonitoring() override;
    bool isChildRunning() const;

    // Download: bytes received; upload: bytes sent. No threshold means 51,200 bytes per second.
    QCoro::Task<bool> hasActiveWrite(AppInfo app, std::optional<std::uint64_t> threshold) override;
    QCoro::Task<bool> hasActiveRead(AppInfo app, std::optional<std::uint64_t> threshold) override;
    // For a decision: the counts compared are the sampler's first output after the question at the
    // earliest, waited for when the sampler is late; the window begins no earlier than `since`.
    QCoro::Task<bool> hasActiveWriteSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    QCoro::Task<bool> hasActiveReadSince(AppInfo app, std::optional<std::uint64_t> threshold, double since) override;
    QCoro::Task<bool> hasActiveWrite(AppInfo app);
    QCoro::Task<bool> hasActiveRead(AppInfo app);
    // One pid alone, whatever application it belongs to.
    QCoro::Task<bool> hasActiveWrite(std::int32_t pid, std::uint64_t threshold);
    QCoro::Task<bool> hasActiveRead(std::int32_t pid, std::uint64_t threshold);

    QCoro::Task<bool> checkTraffic(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction);
    // The same, counting also every sampled process that moved bytes in the window and descends
    // from one of `treeRoots` at that moment (an application's child started after its listing).
    QCoro::Task<bool> checkTraffic(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction,
                                   std::set<std::int32_t> treeRoots);

    // Output of the child as it arrives; complete lines are parsed, the rest waits.
    void consume(const QByteArray& data);
    std::map<std::int32_t, NetworkSample> latestSamples() const;
    const QByteArray& pendingOutput() const { return pendingOutput_; }

    // One sampler line, read from the right: the last two fields are the byte counts, the text
    // before them ends in "." and the pid. A process name (which may hold dots, commas, digits)
    // therefore cannot stand for another pid.
    static std::optional<NetworkSample> parseLine(QStringView line);

private:
    struct Entry {
        NetworkSample sample;
        double seenAt = 0;
        // The process's ancestors when the sampler first listed it: a short download may have
        // ended by the time a check asks whose it was.
        std::optional<std::vector<ProcessAncestry::Process>> ancestors;
        // The counts it is known to have moved its bytes from: zero for a process that appeared
        // while the sampler ran, its first counts for one that was there before.
        NetworkSample origin;
    };

    void launchChild();
    void childFinished();
    void scheduleRestart();
    std::map<std::int32_t, NetworkSample> snapshot(const std::vector<std::int32_t>& pids) const;
    bool isInTree(std::int32_t pid, const std::set<std::int32_t>& treeRoots) const;
    // since: a decision's (see hasActiveWriteSince).
    QCoro::Task<bool> measure(std::vector<std::int32_t> pids, std::uint64_t threshold, Direction direction,
                              std::optional<std::set<std::int32_t>> treeRoots, std::optional<double> since = std::nullopt);
    // Whether output after `askedAt` is still to come: the child runs and spoke shortly before.
    bool isOutputLate(double askedAt) const;
    void wakeOutputWaiters(bool arrived);

    // Per question (process set, direction, whether the tree is followed): what its last check read.
    using BaselineKey = std::tuple<std::vector<std::int32_t>, Direction, bool>;
    traffic::Baselines<BaselineKey, NetworkSample> baselines_;

    ProcessFactory processFactory_;
    std::unique_ptr<NettopProcess> nettopProcess_;
    bool monitoring_ = false;
    double childStartedAt_ = 0;
    double restartDelay_ = kFirstRestartDelay;
    ScheduledWork restart_;
    QByteArray pendingOutput_;
    std::map<std::int32_t, Entry> latestSamples_;
    std::optional<double> firstOutputAt_;
    // When the child's last complete line arrived, and the checks waiting for the next one.
    std::optional<double> lastOutputAt_;
    std::vector<Continuation<bool>> outputWaiters_;
    double lastPrune_ = 0;
    bool garbageLogged_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace orvo
