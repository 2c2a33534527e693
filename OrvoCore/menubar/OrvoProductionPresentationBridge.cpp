#include "menubar/OrvoProductionPresentationBridge.h"

#include "appcore/AppState.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "processes/ProcessMonitor.h"
#include "processes/QuitAttempt.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <set>
#include <type_traits>

namespace orvo {

namespace {

std::function<void()>& terminateHandler()
{
    static std::function<void()> handler;
    return handler;
}

QCoro::Task<void> quitOneAfterAnother(ProcessMonitor* monitor, std::vector<AppInfo> apps)
{
    for (auto& app : apps)
        co_await monitor->quitApp(std::move(app), ProcessMonitor::QuitSource::manual,
                                  ProcessMonitor::NotificationPriority::timeSensitive, false,
                                  ActivityHistoryEvent::ReasonCode::manualRequest, std::nullopt);
}

} // namespace

OrvoProductionPresentationBridge::OrvoProductionPresentationBridge(AppState& appState, MenuBarUpdater updaterProvider)
    : appState_(appState), updaterProvider_(std::move(updaterProvider))
{
}

void OrvoProductionPresentationBridge::setTerminateHandler(std::function<void()> handler)
{
    terminateHandler() = std::move(handler);
}

void OrvoProductionPresentationBridge::send(const OrvoPresentationAction& action)
{
    if (const auto* menu = action.asMenu())
        handleMenuAction(*menu);
}

void OrvoProductionPresentationBridge::handleMenuAction(const OrvoMenuBarAction& action)
{
    std::visit(
        [this](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            const auto settings = appState_.settings.get();
            if constexpr (std::is_same_v<A, OrvoMenuBarAction::SetHiddenApps>) {
                if (settings) {
                    settings->showHiddenApps.set(a.show);
                    settings->save();
                }
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::SetBackgroundApps>) {
                if (settings) {
                    settings->showBackgroundApps.set(a.show);
                    settings->save();
                }
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::QuitApplication>) {
                quitApplications({a.bundleIdentifier});
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::QuitSelected>) {
                quitApplications(a.bundleIdentifiers);
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::OpenWindow>) {
                NotificationCenter::defaultCenter().post(windowRequest(a.window));
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::CheckForUpdates>) {
                if (updaterProvider_.checkForUpdates)
                    updaterProvider_.checkForUpdates();
            } else if constexpr (std::is_same_v<A, OrvoMenuBarAction::Terminate>) {
                if (terminateHandler())
                    terminateHandler()();
                else if (auto* app = QCoreApplication::instance())
                    QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
            }
        },
        action.value);
}

void OrvoProductionPresentationBridge::quitApplications(const QStringList& bundleIdentifiers)
{
    if (bundleIdentifiers.isEmpty() || !appState_.processMonitor)
        return;
    const std::set<QString> wanted(bundleIdentifiers.begin(), bundleIdentifiers.end());
    std::vector<AppInfo> kept;
    // Never the desktop's own components: this is a bulk quit.
    for (const auto& app : appState_.processMonitor->runningApps.get())
        if (app.bundleIdentifier && wanted.count(*app.bundleIdentifier) && !app.isDesktopComponent && !QuitAttempt::isSampleRow(app))
            kept.push_back(app);
    if (kept.empty())
        return;
    // The quits start after send() has returned, as from a task of their own.
    Scheduler::main().post([monitor = appState_.processMonitor, kept = std::move(kept)]() mutable {
        quitOneAfterAnother(monitor, std::move(kept));
    });
}

} // namespace orvo
