/*
 * Force-kills an application together with its related processes and other instances, and reports
 * whether the main pid ended. runNukeStrategy gathers pids with their start times, strips those
 * that must not be signalled, then tries a direct SIGKILL on each and falls back to the privileged
 * helper where the direct way does not apply or is not permitted. It then polls through
 * waitForProcessExit before answering. The coroutines hold a weak pointer to self_ and test it
 * after suspending, because the monitor may be gone when they resume.
 */
#include "processes/ProcessMonitor.h"

#include "processes/PrivilegedProcessAccess.h"
#include "platform/AsyncSleep.h"
#include "platform/Logging.h"
#include "platform/ProcessTable.h"
#include "platform/Workspace.h"
#include "platform/proc/LinuxProcessTable.h"
#include "processes/ForceQuitReach.h"

#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <map>

namespace orvo {

namespace {

// Nine checks 0.1 s apart give a killed process about 0.9 s to disappear before the wait gives up.
constexpr int kExitChecks = 9;
constexpr double kExitCheckInterval = 0.1;

QString describe(const std::map<std::int32_t, std::optional<std::uint64_t>>& targets)
{
    QStringList pids;
    for (const auto& [pid, startTime] : targets)
        pids << QString::number(pid);
    return QLatin1Char('[') + pids.join(QLatin1String(", ")) + QLatin1Char(']');
}

// Pids that must never reach a kill, whatever asked for them.
bool isSignallable(std::int32_t pid)
{
    // To kill(), pid 0 means the caller's own process group and a negative pid means a group or
    // every reachable process, so a stray 0 or -1 would hit far more than one target. Pid 1 is the
    // init process.
    return pid > 1 && pid != ::getpid();
}

ProcessMonitor::OwnProcessKiller& defaultOwnProcessKiller()
{
    // A function-local static is built on first use, so the setter works at any point of startup.
    // The value is shared by the monitors that have no ownProcessKiller_ of their own.
    static ProcessMonitor::OwnProcessKiller killer = &ProcessMonitor::killOwnProcess;
    return killer;
}

} // namespace

// An empty function is accepted: runNukeStrategy then treats the direct kill as not applicable and
// goes to the helper.
void ProcessMonitor::setDefaultOwnProcessKiller(OwnProcessKiller killer) { defaultOwnProcessKiller() = std::move(killer); }

std::optional<SignalOutcome> ProcessMonitor::killOwnProcess(pid_t pid, std::optional<std::uint64_t> startTime)
{
    const ProcessTable& table = ProcessTable::shared();
    // An empty result means "not handled here", which is different from a refused or failed
    // signal: the caller answers it by asking the helper.
    if (!isOwnProcess(pid, table))
        return std::nullopt;
    return signalProcess(pid, startTime, SIGKILL, table);
}

std::int32_t ProcessMonitor::resolvedPid(const AppInfo& app) const
{
    // A positive id is taken as it is. Otherwise the first running instance with the same bundle
    // identifier supplies the pid, and if there is none the unusable id is returned, so callers
    // still have to check for it.
    if (app.id > 0 || !app.bundleIdentifier)
        return app.id;
    const auto running = Workspace::shared().runningApplications(*app.bundleIdentifier);
    if (running.empty())
        return app.id;
    const std::int32_t recovered = running.front()->processIdentifier();
    qCInfo(log::processMonitor(), "PID was 0, recovered PID %d for %s", recovered, qUtf8Printable(*app.bundleIdentifier));
    return recovered;
}

// Sources are tried from the most specific to the least: the app's own handle, then the time
// remembered for the pid, then whatever the desktop lists under it now. A recorded time of 0 means
// unknown and becomes an empty optional.
std::optional<std::uint64_t> ProcessMonitor::knownStartTime(const AppInfo& app, std::int32_t pid) const
{
    auto nonZero = [](std::uint64_t value) { return value ? std::optional<std::uint64_t>(value) : std::nullopt; };
    if (app.runningApp->processIdentifier() == pid)
        return nonZero(app.runningApp->processStartTime());
    if (auto it = processStartTimes_.find(pid); it != processStartTimes_.end())
        return it->second;
    if (auto running = Workspace::shared().runningApplication(pid))
        return nonZero(running->processStartTime());
    return std::nullopt;
}

// The app is taken by value because the coroutine can outlive the caller's object across its
// suspensions.
QCoro::Task<bool> ProcessMonitor::runNukeStrategy(AppInfo app, std::int32_t pid)
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    if (alive.expired() || app.runningApp->processIdentifier() == ::getpid())
        co_return false;

    // Each target carries the start time it was listed with, so a pid taken over by a new process
    // since then is not killed.
    std::map<std::int32_t, std::optional<std::uint64_t>> targets;
    // The main pid goes in first because emplace keeps an existing entry: if the same pid turns up
    // again below as a related process or instance, the start time found here stays.
    if (pid >= 1)
        targets.emplace(pid, knownStartTime(app, pid));
    // A related process is only known by the sample that found it; one whose start time that
    // sample did not record cannot be told from a newcomer holding its pid (the desktop's current
    // start time would be the newcomer's), so it is left alone; so is one of another application.
    for (std::int32_t related : relatedPidsWithinReach(app, pid, runningApps.get(), Workspace::shared(), ProcessTable::shared()))
        if (auto startTime = processStartTimes_.find(related); startTime != processStartTimes_.end())
            targets.emplace(related, startTime->second);
    if (app.bundleIdentifier)
        for (const auto& instance : Workspace::shared().runningApplications(*app.bundleIdentifier))
            targets.emplace(instance->processIdentifier(),
                            instance->processStartTime() ? std::optional<std::uint64_t>(instance->processStartTime()) : std::nullopt);
    // Filtering comes after all the sources have been merged, so pid 0, pid 1 and Orvo's own pid
    // drop out whichever source brought them in.
    std::erase_if(targets, [](const auto& target) { return !isSignallable(target.first); });

    if (app.bundleIdentifier)
        qCInfo(log::processMonitor(), "[force quit] nuke strategy for %s. targets: %s", qUtf8Printable(*app.bundleIdentifier),
               qUtf8Printable(describe(targets)));
    else
        qCInfo(log::processMonitor(), "[force quit] nuke strategy (pid only). targets: %s", qUtf8Printable(describe(targets)));
    if (targets.empty())
        co_return false;

    std::vector<std::int32_t> killed;
    for (const auto& [target, startTime] : targets) {
        // The user's own process needs no helper; one that refuses us (EPERM) still may be the helper's.
        const OwnProcessKiller& killOwn = ownProcessKiller_ ? ownProcessKiller_ : defaultOwnProcessKiller();
        // An empty outcome or notPermitted falls through to the helper below. Any other outcome is
        // final for this target and ends its turn.
        if (const auto outcome = killOwn ? killOwn(target, startTime) : std::nullopt;
            outcome && *outcome != SignalOutcome::notPermitted) {
            if (*outcome == SignalOutcome::sent)
                qCInfo(log::processMonitor(), "[force quit] killed pid: %d", target);
            else if (*outcome == SignalOutcome::gone)
                qCInfo(log::processMonitor(), "[force quit] pid %d is gone, or another process holds it now: not signalled", target);
            else
                qCCritical(log::processMonitor(), "[force quit] failed pid %d: it may not be signalled", target);
            // A target that was already gone counts as killed too, since what matters is that it
            // no longer runs.
            if (*outcome != SignalOutcome::refused)
                killed.push_back(target);
            continue;
        }
        // The error text is copied because the exception does not outlast its handler, while the
        // text is needed after the checks that follow.
        std::optional<QByteArray> failure;
        try {
            co_await PrivilegedProcessAccess::shared().forceTerminate(target, startTime);
        } catch (const std::exception& error) {
            failure = QByteArray(error.what());
        }
        if (alive.expired())
            co_return false;
        if (!failure) {
            qCInfo(log::processMonitor(), "[force quit] killed pid: %d", target);
            killed.push_back(target);
        } else if (!isProcessAlive(target, startTime)) {
            killed.push_back(target);
        } else {
            qCCritical(log::processMonitor(), "[force quit] failed pid %d: %s", target, failure->constData());
        }
    }

    // The main pid can be missing from the targets, for instance when the filter removed it, so
    // its presence is tested before at(), which would throw.
    const std::optional<std::uint64_t> mainStartTime = pid >= 1 ? targets.count(pid) ? targets.at(pid) : std::nullopt : std::nullopt;
    const bool gone = co_await waitForProcessExit(pid, mainStartTime);
    // The answer concerns the main pid alone. It must have been counted as killed and have exited,
    // so failures on related processes do not turn it false, and killing other instances while pid
    // is 0 does not make it true.
    co_return pid >= 1 && gone && std::find(killed.begin(), killed.end(), pid) != killed.end();
}

QCoro::Task<bool> ProcessMonitor::waitForProcessExit(std::int32_t pid, std::optional<std::uint64_t> startTime)
{
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    if (pid <= 0)
        co_return false;
    // Looking once before the first sleep spares the 0.1 s delay when the process has already
    // ended.
    if (!isProcessAlive(pid, startTime))
        co_return true;
    for (int check = 0; check < kExitChecks; ++check) {
        co_await sleeps_.sleepFor(kExitCheckInterval);
        if (alive.expired())
            co_return false;
        if (!isProcessAlive(pid, startTime))
            co_return true;
    }
    co_return !isProcessAlive(pid, startTime);
}

} // namespace orvo
