/*
 * Watches focus changes: a deactivation is posted to the main scheduler and, if the feature is on
 * and the application is listed or has an instant rule, restarts its idle clock in the engine and
 * reports the start to history. An identifier stays in the scheduled set until an activation
 * removes it, so losing focus again meanwhile adds no second event.
 */
#include "autoquit/InstantTaskMonitor.h"

#include "autoquit/AutoQuitEngine.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"

#include <algorithm>

namespace orvo {

namespace {
using Event = ActivityHistoryEvent;
}

InstantTaskMonitor::InstantTaskMonitor(std::shared_ptr<UserSettings> settings, ProcessMonitor& processMonitor, AutoQuitEngine* engine,
                                       Workspace& workspace)
    : settings(std::move(settings))
    , processMonitor_(processMonitor)
    , engine_(engine ? engine->weakReference() : std::weak_ptr<AutoQuitEngine*>())
{
    // Each event is handled in a task of its own after the signal, in the order the events came.
    const std::weak_ptr<InstantTaskMonitor*> alive = self_;
    // The callbacks hold a weak reference instead of this, so a task still queued when the monitor
    // is gone finds nothing to lock and does nothing.
    observers_.push_back(workspace.didDeactivateApplication.subscribe([alive](RunningApplicationRef app) {
        Scheduler::main().post([alive, app] {
            if (const auto self = alive.lock())
                (*self)->handleDeactivation(app);
        });
    }));
    observers_.push_back(workspace.didActivateApplication.subscribe([alive](RunningApplicationRef app) {
        if (!app)
            return;
        // The key is taken out here, so the task needs just the string.
        Scheduler::main().post([alive, bundleId = app->applicationKey()] {
            if (const auto self = alive.lock())
                (*self)->scheduledBundleIds_.erase(bundleId);
        });
    }));
}

void InstantTaskMonitor::handleDeactivation(const RunningApplicationRef& app)
{
    const std::shared_ptr<UserSettings> current = settings;
    if (!current || !current->enableInstantTask.get())
        return;
    if (!app)
        return;
    const QString bundleId = app->applicationKey();
    const auto& listed = current->instantTaskApps.get();
    const auto rule = current->config(bundleId);
    if (std::find(listed.begin(), listed.end(), bundleId) == listed.end() && !(rule && rule->isInstant))
        return;

    // Done on each qualifying deactivation, also for an identifier already scheduled. With a null
    // engine at construction the lock fails and the clock step is skipped.
    if (const auto engine = engine_.lock())
        (*engine)->setIdleTime(bundleId, Scheduler::main().now());

    const QString name = app->localizedName().value_or(bundleId);
    // The insert comes first in the condition, so the application counts as scheduled even when no
    // recorder is set.
    if (scheduledBundleIds_.insert(bundleId).second && activityHistoryRecorder) {
        const QString message = fillObjectPlaceholders(localizedString(QStringLiteral("%@ — %@")),
                                                       {localizedString(QStringLiteral("Instant task started")), name});
        activityHistoryRecorder(Event::make({
            .bundleId = bundleId,
            .appName = name,
            .category = Event::Category::quit,
            .action = Event::Action::instantTaskScheduled,
            .outcome = Event::Outcome::info,
            .reasonCode = Event::ReasonCode::instantTaskDeactivated,
            .message = message,
            .source = Event::Source::instantTask,
        }));
    }
    qCInfo(log::instantTask(), "instant task triggered: %s deactivated, starting short countdown.", qUtf8Printable(name));
}

} // namespace orvo
