#include "appcore/ShellWindowPresenting.h"

#include "helperclient/HelperInstallPrompt.h"
#include "platform/Logging.h"

namespace orvo {

QString startupBlockedTitle(const StartupBlockReason& reason)
{
    using K = StartupBlockReason::Kind;
    switch (reason.kind) {
    case K::missingIdentity:
        return QStringLiteral("Orvo Does Not Know This Edition");
    case K::missingDataFolder:
        return QStringLiteral("Orvo Has No Data Folder");
    case K::editionConflict:
        if (reason.editionConflict) {
            if (std::holds_alternative<EditionConflictBlockReason::SameEditionHoldsFamilyLock>(reason.editionConflict->value))
                return QStringLiteral("Orvo Is Already Running");
            if (std::holds_alternative<EditionConflictBlockReason::OtherEditionHoldsFamilyLock>(reason.editionConflict->value))
                return QStringLiteral("Another Version of Orvo Is Running");
        }
        return QStringLiteral("Orvo Cannot Start Safely");
    default:
        return QStringLiteral("Orvo Is Not Ready Yet");
    }
}

void ShellWindowPresenting::showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()>, std::function<void()> quit)
{
    qCCritical(log::appState, "%s: %s", qUtf8Printable(startupBlockedTitle(reason)), qUtf8Printable(reason.description()));
    if (quit)
        quit();
}

void ShellWindowPresenting::showSettingsWindow() { qCInfo(log::appState, "the settings window is not available yet"); }
void ShellWindowPresenting::showSettingsMigration() { qCInfo(log::appState, "the settings import window is not available yet"); }
void ShellWindowPresenting::showActivityHistoryNotClosed() { qCInfo(log::appState, "the activity history window is not available yet"); }
void ShellWindowPresenting::showAboutWindow() { qCInfo(log::appState, "the about window is not available yet"); }
void ShellWindowPresenting::handleHelperToolInstallRequest(const QVariantMap& userInfo)
{
    // Until the install window exists, a notification offers the installation and runs it.
    HelperInstallPrompt::shared().offer(userInfo);
}
void ShellWindowPresenting::showMaintenanceWindow() { qCInfo(log::appState, "the maintenance window is not available yet"); }

} // namespace orvo
