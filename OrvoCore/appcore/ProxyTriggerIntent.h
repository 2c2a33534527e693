#pragma once

#include "Shared/LogRateLimiter.h"
#include "platform/RunningApplication.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>

namespace orvo {

class UserSettings;

// Shortcuts' "proxy trigger": sends an application the keyboard shortcut its rule names, launching
// or activating it as needed, and hides it again afterwards when the rule marks it instant.
// Without a shortcut it only activates or launches the application.
class ProxyTriggerIntent {
public:
    // What the trigger reaches of the desktop; tests give their own.
    struct Environment {
        // The live settings; nothing before the application state has loaded them.
        std::function<std::shared_ptr<UserSettings>()> settings;
        // The stored settings, read afresh for one run when there are no live ones.
        std::function<std::shared_ptr<UserSettings>()> loadStoredSettings;
        std::function<RunningApplicationRef(const QString& bundleId)> runningApplication;
        std::function<QCoro::Task<void>(std::uint16_t keyCode, std::uint64_t modifiers, QString bundleId, bool launchIfNeeded)>
            simulateKeystroke;
        // Starts the installed application; false when none is installed under that id.
        std::function<QCoro::Task<bool>(QString bundleId)> launchApplication;
        // Calls for ids without a rule are told once a minute through it, with their number.
        std::shared_ptr<LogRateLimiter> unknownIdLog = std::make_shared<LogRateLimiter>(60);
    };

    static QString title();
    // The shared environment: the application state's settings, the workspace, no key simulation
    // until the switcher provides one (it then only logs), and the desktop entry launcher.
    static Environment& environment();

    // Runs the trigger and answers the dialog text; never fails.
    static QCoro::Task<QString> perform(QString bundleIdentifier);
    static QCoro::Task<void> performProxyTrigger(QString bundleIdentifier, Environment environment);
};

} // namespace orvo
