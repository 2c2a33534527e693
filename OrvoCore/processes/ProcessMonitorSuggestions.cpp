/*
 * Looks for running applications that could use a protection they lack and offers the user a
 * suggestion. A scan is gated by the settings, by a minimum interval and by a flag that allows one
 * scan at a time. The candidates are filtered from the current list without suspending, then a
 * coroutine asks the guard about them one by one and stops at the first suggestion that was
 * posted.
 */
#include "processes/ProcessMonitor.h"

#include "platform/Scheduler.h"
#include "processes/SmartSuggestionScanning.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

namespace {
constexpr std::size_t kMaxSuggestionCandidates = 12;
}

void ProcessMonitor::scanForSmartSuggestionsIfNeeded()
{
    if (isSmartSuggestionScanRunning_ || !settings || !settings->enableSmartGuards.get()
        || !settings->notificationSettings->notifySmartSuggestions || !smartGuardManager)
        return;
    const double now = Scheduler::main().now();
    if (lastSmartSuggestionScan_ && now - *lastSmartSuggestionScan_ < smartSuggestionScanInterval)
        return;
    // The time is set before the candidates are known, so a scan that finds none also waits out
    // the full interval.
    lastSmartSuggestionScan_ = now;

    auto candidates = smartSuggestionCandidates(runningApps.get(), *settings, suggestionScene ? suggestionScene() : std::nullopt);
    if (candidates.empty())
        return;
    // The flag must be set before the call: the task runs at once and may finish without
    // suspending, and setting it afterwards would then block later scans for good.
    isSmartSuggestionScanRunning_ = true;
    runSmartSuggestionScan(std::move(candidates), smartGuardManager);
}

QCoro::Task<void> ProcessMonitor::runSmartSuggestionScan(std::vector<AppInfo> candidates, SmartSuggestionSource* guard)
{
    // Both awaits below can outlast the monitor, so this is tested after each before a member is
    // touched. The early returns leave the running flag alone because its owner no longer exists.
    const std::weak_ptr<ProcessMonitor*> alive = self_;
    for (const auto& candidate : candidates) {
        const auto kind = co_await guard->missingProtectionSuggestionKind(candidate);
        if (alive.expired())
            co_return;
        if (!kind)
            continue;
        // Without a notifier nothing counts as posted, and the loop moves on to the next
        // candidate.
        const bool posted = suggestionNotifier && co_await suggestionNotifier(candidate, *kind);
        if (alive.expired())
            co_return;
        if (posted)
            break;
    }
    isSmartSuggestionScanRunning_ = false;
}

std::vector<AppInfo> ProcessMonitor::smartSuggestionCandidates(const std::vector<AppInfo>& apps, const UserSettings& settings,
                                                               const std::optional<SceneConfig>& activeScene)
{
    // An active scene counts only while focus integration is on; otherwise no candidate is held to
    // be covered by one.
    const std::optional<SceneConfig> scene = settings.enableFocusIntegration.get() ? activeScene : std::nullopt;
    const auto& whitelist = settings.whitelist.get();
    const auto& supported = smartSuggestions::supportedBundleIdentifiers();
    auto whitelisted = [&](const QString& key) { return std::find(whitelist.begin(), whitelist.end(), key) != whitelist.end(); };

    std::vector<AppInfo> candidates;
    for (const auto& app : apps) {
        if (!settings.enableSmartGuards.get() || !app.bundleIdentifier)
            continue;
        const QString& bundleId = *app.bundleIdentifier;
        if (bundleId.trimmed().isEmpty())
            continue;
        // A known path decides whether the app belongs to the system; the identifier is judged
        // only when there is no path.
        if (const auto& url = app.runningApp->bundleURL()) {
            if (isSystemBundlePath(*url))
                continue;
        } else if (AppInfo::isSystemBundleId(bundleId)) {
            continue;
        }
        const QString base = AppInfo::baseBundleIdentifier(bundleId);
        if (!supported.count(base))
            continue;
        if (bundleId.startsWith(QLatin1String("com.zevare.")))
            continue;
        // A whitelist entry for either the full identifier or its base form excludes the app. The
        // base is looked up separately only when it differs.
        if (whitelisted(bundleId) || (base != bundleId && whitelisted(base)))
            continue;
        if (settings.isBlacklisted(bundleId) || smartSuggestions::isCoveredByScene(bundleId, scene))
            continue;
        if (settings.enableInstantTask.get() && settings.isInstantTask(bundleId))
            continue;
        if (settings.config(bundleId))
            continue;
        candidates.push_back(app);
        // The limit counts accepted candidates, not inspected apps: if the twelfth match is the
        // 30th app in the list, the walk ends there.
        if (candidates.size() == kMaxSuggestionCandidates)
            break;
    }
    return candidates;
}

} // namespace orvo
