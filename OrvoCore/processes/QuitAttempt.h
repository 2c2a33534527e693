#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "vocabulary/AppInfo.h"
#include "platform/AsyncSleep.h"
#include "processes/ProcessMonitor.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

// One run of ProcessMonitor::quitApp, from the back-off and lease checks through the graceful
// request and the wait for the exit to the force quit, with the failure count, notifications and
// history it leaves. It lives in the frame of the quitApp coroutine. After each await it touches
// the monitor only if the monitor still lives.
class QuitAttempt {
public:
    using QuitSource = ProcessMonitor::QuitSource;
    using NotificationPriority = ProcessMonitor::NotificationPriority;

    // Automatic quits of a process pause after this many failures in a row.
    static constexpr std::int64_t kFailuresBeforeBackoff = 3;

    // The fixed texts of one history entry (the entries are listed with the attempt's code).
    struct EventText;

    QuitAttempt(ProcessMonitor& monitor, AppInfo app, QuitSource source, NotificationPriority priority, bool force,
                ActivityHistoryEvent::ReasonCode reasonCode, std::optional<ActivityHistoryEvent::Source> activitySourceOverride);
    QuitAttempt(const QuitAttempt&) = delete;
    QuitAttempt& operator=(const QuitAttempt&) = delete;

    // What quitApp answers: true when the application's process is gone at the end.
    QCoro::Task<bool> run();

    // Demo rows are built from plain values and stand for this program itself: never signal them.
    static bool isSampleRow(const AppInfo& app);

    // For a quit of everything at once: whether the AI lease side lets it close the application.
    // Asked as for an automatic quit, and a refusal leaves the same history entry, so an agent's
    // application is spared by every bulk quit as by the engine.
    QCoro::Task<bool> leasePermitsBulkQuit();

    // For a quit Orvo decides on (an automatic one, or everything at once): whether the application
    // is a terminal that runs a job, which closing it would end. It then stays, and the history
    // says why.
    bool keepsTerminalJob();

private:
    enum class Ending { terminated, cleanBeforeForce, slowQuit, ruleForceQuit, gaveUp };

    bool monitorIsGone() const { return alive_.expired(); }

    // ---- before the quit ----
    void identifyProcess();
    // Automatic retries pause after repeated failures until the user comes back to the application.
    bool isPausedAfterFailures();
    // A requested force quit goes first: the result when it closed the application (or the monitor
    // went meanwhile), nothing when the normal quit follows.
    QCoro::Task<std::optional<bool>> forceQuitAsRequested();
    // Whether the AI lease side lets an automatic quit go ahead.
    QCoro::Task<bool> leasePermitsQuit();
    QCoro::Task<bool> askLease();

    // ---- the quit ----
    void requestGracefulQuit();
    bool forceQuitRuleApplies() const;
    // Polls until the process is gone or the last poll; nothing when the monitor went meanwhile.
    QCoro::Task<std::optional<Ending>> waitForExit(bool forceRule);
    std::vector<RunningApplicationRef> otherInstances() const;
    bool isAnyRelatedProcessAlive() const;
    bool diedJustBeforeNotification() const;
    // What a quit that ended just after the last check records.
    EventText slowQuitEvent() const;
    // The graceful quit gave up while the process still ran: the monitor corrects the history if
    // that process ends soon after.
    void watchForLateExit();
    // A new request to the process: the watch of an earlier failure ends.
    void supersedeLateExitWatch();
    QCoro::Task<bool> forceQuitByRule();

    // ---- bookkeeping and history ----
    ActivityHistoryEvent makeEvent(const EventText& text, bool withAttempt) const;
    void recordSkip(const EventText& text, ActivityHistoryEvent::ReasonCode code);
    void forgetFailures();
    bool succeed(const EventText& text);
    bool fail(const EventText& text);

    ProcessMonitor& monitor_;
    const std::weak_ptr<ProcessMonitor*> alive_;
    // The monitor's waits, shared: its stop() ends this attempt's too.
    const SleepGroup sleeps_;
    const AppInfo app_;
    const QuitSource source_;
    const NotificationPriority priority_;
    const bool force_;
    const bool automatic_;
    const ActivityHistoryEvent::ReasonCode reasonCode_;
    const std::optional<ActivityHistoryEvent::Source> activitySourceOverride_;

    // Known once the process is identified.
    std::int32_t pid_ = 0;
    QUuid attemptID_;
    ActivityHistoryEvent::Source eventSource_{};
    std::int64_t failureCount_ = 0;
    std::optional<std::uint64_t> startTime_;
    // A requested force quit failed and the normal quit runs in its place.
    bool fallback_ = false;
};

} // namespace orvo
