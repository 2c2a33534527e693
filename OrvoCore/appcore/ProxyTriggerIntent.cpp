/*
 * Looks up the rule of an application and carries it out. A rule with an enabled shortcut sends
 * the keystroke and, when instant, hides the application after a wait; other rules activate the
 * running application or launch it. Settings, keystrokes and launching are reached through the
 * callbacks of an Environment, and each run works on its own copy of it. Without a rule, the run
 * ends after logging.
 */
#include "appcore/ProxyTriggerIntent.h"

#include "appcore/AppState.h"
#include "platform/AsyncSleep.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStringList>

#include <unistd.h>

namespace orvo {

namespace {
const char* const kTag = "DEBUG_PROXY_INTENT";

// The trace of each call: a shortcut or script may call many times a second, so it is debug output.
template <typename... Args>
void logLine(const char* format, Args&&... args)
{
    // The tag goes in front of the caller's arguments, so each format must begin with a [%s] for
    // it; otherwise the arguments no longer match their conversions.
    qCDebug(log::appState(), format, kTag, std::forward<Args>(args)...);
}

ProxyTriggerIntent::Environment defaultEnvironment()
{
    ProxyTriggerIntent::Environment environment;
    environment.settings = [] { return AppState::shared().settings.get(); };
    // Decoded without a store: this copy is read once and can never write over the live settings.
    environment.loadStoredSettings = []() -> std::shared_ptr<UserSettings> {
        const auto data = UserDefaults::standard()->data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
        std::shared_ptr<UserSettings> loaded = data ? UserSettings::decoded(*data) : nullptr;
        // Missing or undecodable data gives default settings, so the caller gets an object in each
        // case.
        return loaded ? loaded : std::make_shared<UserSettings>();
    };
    environment.runningApplication = [](const QString& bundleId) -> RunningApplicationRef {
        const auto apps = Workspace::shared().runningApplications(bundleId);
        return apps.empty() ? nullptr : apps.front();
    };
    environment.simulateKeystroke = [](std::uint16_t, std::uint64_t, QString bundleId, bool) -> QCoro::Task<void> {
        qCWarning(log::appState(), "[%s] key simulation is not available; nothing was sent to %s", kTag, qUtf8Printable(bundleId));
        co_return;
    };
    environment.launchApplication = [](QString bundleId) -> QCoro::Task<bool> {
        const auto entry = Workspace::shared().urlForApplication(bundleId);
        if (!entry)
            co_return false;
        // The desktop's own launcher starts the entry as the desktop would.
        co_return QProcess::startDetached(QStringLiteral("gio"), {QStringLiteral("launch"), *entry});
    };
    return environment;
}
} // namespace

QString ProxyTriggerIntent::title() { return StringTables::localizedCore().localizedString(QStringLiteral("代理执行")); }

ProxyTriggerIntent::Environment& ProxyTriggerIntent::environment()
{
    // Built on first use and handed out by reference, so a callback replaced through it holds for
    // later runs.
    static Environment shared = defaultEnvironment();
    return shared;
}

QCoro::Task<QString> ProxyTriggerIntent::perform(QString bundleIdentifier)
{
    // The environment is copied here, so replacing a callback while this run is suspended does not
    // affect it. The copy still points to the same unknownIdLog, which keeps the count going from
    // one run to the next.
    co_await performProxyTrigger(bundleIdentifier, environment());
    co_return StringTables::localizedCore().localizedString(QStringLiteral("正在为您执行代理操作..."));
}

QCoro::Task<void> ProxyTriggerIntent::performProxyTrigger(QString bundleId, Environment environment)
{
    // Held in a local because the log lines take a bare pointer into these bytes.
    const QByteArray id = bundleId.toUtf8();
    logLine("[%s] >>> EXECUTING INTENT for bundleId: [%s]", id.constData());
    logLine("[%s] Process: %s (PID: %d)", qUtf8Printable(QCoreApplication::applicationName()), int(::getpid()));

    std::shared_ptr<UserSettings> settings = environment.settings ? environment.settings() : nullptr;
    logLine("[%s] AppState.shared.settings.appConfigs count: %d", settings ? int(settings->appConfigs.get().size()) : 0);
    // Only a call before the application state has its settings reads them from the store: the live
    // settings are what the store holds or newer, even without a rule.
    if (!settings) {
        logLine("[%s] ⚠️ Shared configs empty, loading from UserSettings.load()...");
        settings = environment.loadStoredSettings ? environment.loadStoredSettings() : nullptr;
        logLine("[%s] Freshly loaded configs count: %d", settings ? int(settings->appConfigs.get().size()) : 0);
    }
    const auto config = settings ? settings->config(bundleId) : std::nullopt;
    if (!config) {
        logLine("[%s] ❌ No config for [%s]", id.constData());
        // An empty answer from the limiter keeps this line out of the log; otherwise the answer is
        // the number to print.
        if (const auto count = environment.unknownIdLog ? environment.unknownIdLog->record(Scheduler::main().now()) : std::nullopt)
            qCInfo(log::appState(), "proxy trigger: no rule for %s (%llu such calls since the last such line); nothing was sent",
                   id.constData(), static_cast<unsigned long long>(*count));
        QStringList keys;
        if (settings)
            for (const auto& entry : settings->appConfigs.get())
                keys << entry.first;
        logLine("[%s] Available keys: [%s]", qUtf8Printable(keys.join(QLatin1Char('|'))));
        co_return;
    }
    logLine("[%s] ✅ Match found for %s", id.constData());
    logLine("[%s] KeyCode: %d, ProxyEnabled: %d, Instant: %d", int(config->proxyKeyCode.value_or(0)),
            int(config->enableProxyTrigger), int(config->isInstant));

    // Asked before the keystroke, which may itself start the application; the length of the wait
    // below depends on the state before it.
    const RunningApplicationRef running = environment.runningApplication ? environment.runningApplication(bundleId) : nullptr;
    const bool wasRunning = running != nullptr;
    logLine("[%s] App running state: %d", int(wasRunning));

    // Presence of the key code is tested, not its value, so code 0 is sent like any other. An
    // enabled rule without a code goes on to activating or launching.
    if (config->enableProxyTrigger && config->proxyKeyCode) {
        logLine("[%s] ⌨️ Triggering simulation via KeySimulationUtils");
        if (environment.simulateKeystroke)
            co_await environment.simulateKeystroke(*config->proxyKeyCode, config->proxyModifiers.value_or(0), bundleId, true);
        if (config->isInstant) {
            // In seconds: an application that was already running gets 0.2, one that was not gets
            // 1.8 to come up first.
            const double wait = wasRunning ? 0.2 : 1.8;
            logLine("[%s] ⏳ Waiting %f for auto-hide...", wait);
            co_await sleepFor(wait);
            // Looked up again after the wait, as the earlier answer is null for an application
            // started meanwhile and out of date for one that has ended.
            if (const auto app = environment.runningApplication ? environment.runningApplication(bundleId) : nullptr) {
                logLine("[%s] 🙈 Hiding app now");
                app->hide();
            }
        }
        // Ends the run here, so the shortcut path does not also activate or launch.
        co_return;
    }

    logLine("[%s] ⚡️ No proxy key, fallback to launch");
    if (running) {
        running->activate();
        co_return;
    }
    if (!environment.launchApplication)
        co_return;
    const bool launched = co_await environment.launchApplication(bundleId);
    if (launched)
        logLine("[%s] Launched app via NSWorkspace");
}

} // namespace orvo
