/*
 * Finds out which variant of an application a process is by reading its command line.
 * classifyVariantIfNeeded filters and marks the pid as pending, and runClassification then fetches
 * the arguments, classifies them, caches a result and refreshes the list. The pending set keeps a
 * pid from being classified twice at once, so each way out taken while the monitor lives has to
 * remove the pid from it.
 */
#include "processes/ProcessMonitor.h"

#include "processes/PrivilegedProcessAccess.h"
#include "platform/AsyncSleep.h"
#include "platform/Logging.h"
#include "platform/ProcessTable.h"
#include "processes/AppVariantClassifier.h"

#include <unistd.h>

#include <stdexcept>

namespace orvo {

namespace {

// The user's own processes are read directly; only other users' processes need the helper.
QCoro::Task<QStringList> processArguments(pid_t pid)
{
    // A process whose stat cannot be read is not known to be the user's, so it goes to the helper
    // as well.
    const auto stat = ProcessTable::shared().stat(pid);
    if (stat && stat->uid == ::getuid()) {
        if (auto arguments = ProcessTable::shared().arguments(pid))
            co_return std::move(*arguments);
        // An unreadable process of the user's own is an error and is not passed on to the helper.
        // The caller catches it together with the helper's own errors.
        throw std::runtime_error("the process's command line could not be read");
    }
    co_return co_await PrivilegedProcessAccess::shared().getArguments(pid);
}

} // namespace

void ProcessMonitor::classifyVariantIfNeeded(const RunningApplicationRef& app)
{
    if (!advancedProcessDetection())
        return;
    const std::int32_t pid = app->processIdentifier();
    const auto& bundleId = app->bundleIdentifier();
    if (!bundleId) {
        qCInfo(log::processMonitor(), "[variant] pid %d has no bundleid, skipping", pid);
        return;
    }
    if (!isVariantCapable(*bundleId))
        return;
    if (pendingClassificationPids_.count(pid)) {
        qCInfo(log::processMonitor(), "[variant] pid %d already pending, skipping", pid);
        return;
    }
    qCInfo(log::processMonitor(), "[variant] starting classification for pid %d (%s)", pid, qUtf8Printable(*bundleId));
    // Marked before the coroutine starts, so a refresh that runs while it is suspended skips this
    // pid.
    pendingClassificationPids_.insert(pid);
    runClassification(app, pid, *bundleId);
}

// The arguments are taken by value because the caller returns at the first suspension, long before
// they are last used.
QCoro::Task<void> ProcessMonitor::runClassification(RunningApplicationRef app, std::int32_t pid, QString bundleIdentifier)
{
    std::weak_ptr<ProcessMonitor*> alive = self_;
    // Never inside the refresh that asked for it: the result triggers a refresh of its own.
    co_await sleeps_.sleepFor(0);
    if (alive.expired())
        co_return;

    const std::optional<QString> appName = app->localizedName();
    QStringList arguments;
    try {
        arguments = co_await processArguments(pid);
    } catch (const std::exception& error) {
        if (alive.expired())
            co_return;
        // The process stays unreadable at every refresh; one report of it is enough.
        if (AppVariantClassifier::isFirstFailure(pid, app->processStartTime()))
            qCCritical(log::processMonitor(), "[variant] failed to get arguments for pid %d: %s", pid, error.what());
        else
            qCDebug(log::processMonitor(), "[variant] failed to get arguments for pid %d again: %s", pid, error.what());
        // Removing the pid lets a later refresh try again, also when no variant is found below.
        pendingClassificationPids_.erase(pid);
        co_return;
    }
    if (alive.expired())
        co_return;
    qCInfo(log::processMonitor(), "[variant] fetched %ld args for pid %d", long(arguments.size()), pid);

    const auto result = AppVariantClassifier::classify(bundleIdentifier, arguments, appName);
    if (!result) {
        qCInfo(log::processMonitor(), "[variant] no variant found for pid %d", pid);
        pendingClassificationPids_.erase(pid);
        co_return;
    }
    qCInfo(log::processMonitor(), "[variant] classified pid %d as %s", pid, qUtf8Printable(result->tag.description()));
    // The result is cached before the refresh so that the refresh can use it. The pid stays
    // pending until the refresh returns, which keeps that refresh from starting another
    // classification of it.
    appVariantCache_.insert_or_assign(pid, *result);
    refreshApps();
    pendingClassificationPids_.erase(pid);
}

void ProcessMonitor::clearVariantCache()
{
    // Both containers are emptied before the refresh, so it meets neither an old result nor a
    // pending mark that would hold back a new classification.
    appVariantCache_.clear();
    pendingClassificationPids_.clear();
    refreshApps();
}

} // namespace orvo
