#pragma once

#include "appcore/StartupReadinessCoordinator.h"
#include "portability/SettingsMigrationCoordinator.h"
#include "vocabulary/ShellWindow.h"

#include <QVariantMap>

#include <functional>

namespace orvo {

// The windows of the application shell that the start-up sequence and the application-wide
// observers open. Each has a default that only logs, so Orvo runs until the window exists; the
// blocked window's default logs the reason and quits, since nothing would ever show it.
class ShellWindowPresenting {
public:
    virtual ~ShellWindowPresenting() = default;

    // Why start-up stopped, with a help action and a quit action. Closing the window quits as well.
    virtual void showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()> help, std::function<void()> quit);
    virtual void closeStartupBlockedWindow() {}

    // Whether an onboarding window exists to walk a first run through; without one, onboarding
    // counts as not needed for this run (nothing is recorded).
    virtual bool canShowOnboarding() const { return false; }
    virtual void showOnboardingWindow() {}
    virtual void closeOnboardingWindow() {}

    // The 2-second permission check that opens the permission-rescue window.
    virtual void startPermissionRescueMonitor() {}

    // A window of the table (vocabulary/ShellWindow.h), on its request.
    virtual void show(ShellWindow window);
    // The offer to import settings found elsewhere (`manual`: asked for from the settings window,
    // and closable). `onClosed` runs when the user closes it without an answer. False when no
    // window can show it; nothing was opened then.
    virtual bool showSettingsMigrationPrompt(const SettingsMigrationCandidate& defaultCandidate,
                                             const std::vector<SettingsMigrationCandidate>& alternatives, bool manual,
                                             std::function<bool(const QString& id)> onImport, std::function<void()> onDecline,
                                             std::function<void()> onClosed);
    virtual bool isSettingsMigrationPromptOpen() const { return false; }
    virtual void raiseSettingsMigrationPrompt() {}
    virtual void closeSettingsMigrationPrompt() {}
    // By default a desktop notification offers the installation (HelperInstallPrompt).
    virtual void handleHelperToolInstallRequest(const QVariantMap& userInfo);
};

// What the blocked window shows for a reason: a symbol and two string-table keys (each its own
// English text). The lock owner's record is never part of it.
struct StartupBlockedPresentation {
    QString symbol;
    QString titleKey;
    QString messageKey;
    // What stands for "%@" in the message (a folder), shown as plain text; empty when none.
    QString messageArgument;
};
// dataFolder: the folder of the lock, named when it cannot be written; empty: Orvo's own under the
// data home.
StartupBlockedPresentation startupBlockedPresentation(const StartupBlockReason& reason, const QString& dataFolder = {});

// The title the blocked window gives a reason, in English; for log lines.
QString startupBlockedTitle(const StartupBlockReason& reason);

} // namespace orvo
