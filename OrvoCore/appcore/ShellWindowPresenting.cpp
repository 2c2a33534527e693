/*
 * Turns the reason for a blocked start into an icon, a title and a text, and supplies the default
 * behaviour for showing windows. The reason is first tested for lock troubles that the user can
 * mend, then sorted by its kind. The defaults stand in for real windows: they log, call quit,
 * decline the settings import, or pass a helper request on to the install prompt.
 */
#include "appcore/ShellWindowPresenting.h"

#include "appcore/POSIXFamilyLock.h"
#include "helperclient/HelperInstallPrompt.h"
#include "platform/Logging.h"
#include "platform/Paths.h"

#include <cerrno>

namespace orvo {

namespace {

// The lock's folder or file could not be made or written for a reason the user can mend (a
// read-only or full disk, a folder of another owner, a file where the folder should be).
bool isUnwritableDataFolder(const StartupBlockReason& reason)
{
    // The conflict is optional, so it must be tested before its value is reached.
    if (!reason.editionConflict)
        return false;
    const auto* unavailable = std::get_if<EditionConflictBlockReason::FamilyLockUnavailable>(&reason.editionConflict->value);
    if (!unavailable)
        return false;
    using Kind = FamilyLockFailureReason::Kind;
    const Kind kind = unavailable->reason.kind;
    if (kind != Kind::lockDirectoryUnavailable && kind != Kind::lockFileUnavailable && kind != Kind::recordWriteFailed)
        return false;
    // These errors have a remedy the text can name. Others, such as the EIO that acquire reports
    // for a refusal without a system error, answer false and end at the general text.
    switch (unavailable->reason.errorNumber) {
    case EROFS:
    case EACCES:
    case EPERM:
    case ENOSPC:
    case EDQUOT:
    case ENOTDIR:
        return true;
    default:
        return false;
    }
}

// Something other than a regular file stands where the lock file goes (a link, a folder): the user
// removes it and Orvo makes the file anew.
bool isUnusableLockFile(const StartupBlockReason& reason)
{
    if (!reason.editionConflict)
        return false;
    const auto* unavailable = std::get_if<EditionConflictBlockReason::FamilyLockUnavailable>(&reason.editionConflict->value);
    // The pointer is null when the conflict is of another type, so it is tested before the kind is
    // read.
    return unavailable && unavailable->reason.kind == FamilyLockFailureReason::Kind::lockTargetNotRegularFile;
}

} // namespace

StartupBlockedPresentation startupBlockedPresentation(const StartupBlockReason& reason, const QString& dataFolder)
{
    using K = StartupBlockReason::Kind;
    const QString warning = QStringLiteral("exclamationmark.triangle");
    // With no folder given and a data home of /home/u/.local/share, the folder is
    // /home/u/.local/share/Orvo and the lock file named below is instance.lock in it. This must
    // match the path that POSIXFamilyLock builds, or the user is sent to the wrong file.
    const QString folder = dataFolder.isEmpty() ? paths::dataHome() + QStringLiteral("/Orvo") : dataFolder;
    // This test and the next must come before the switch, as both reasons are edition conflicts
    // and would otherwise get the general text. Their own order is free, since they accept
    // different lock failure kinds. The path is handed over beside the text, which keeps its %@
    // unfilled.
    if (isUnusableLockFile(reason))
        return {warning, QStringLiteral("Orvo Cannot Use Its Lock File"),
                QStringLiteral("Orvo did not start: %@ is not a plain file (it may be a link or a folder). Orvo keeps that file to make sure only one copy runs. Remove it, then open Orvo again; Orvo makes a new one."),
                folder + QLatin1Char('/') + QLatin1String(POSIXFamilyLock::lockFileName)};
    if (isUnwritableDataFolder(reason))
        return {warning, QStringLiteral("Orvo Cannot Write Its Data Folder"),
                QStringLiteral("Orvo cannot write to its data folder %@, so it did not start. Make the folder writable (check that its disk is not read-only or full and that the folder belongs to you), then open Orvo again."),
                folder};
    switch (reason.kind) {
    case K::missingIdentity:
        return {warning, QStringLiteral("Orvo Does Not Know This Edition"),
                QStringLiteral("This copy of Orvo does not know which edition it is, so it did not start. Install Orvo again from its download page.")};
    case K::missingDataFolder:
        return {warning, QStringLiteral("Orvo Has No Data Folder"),
                QStringLiteral("Orvo found no folder to keep its data in, so it did not start. Check that your home folder is set and can be written to.")};
    case K::editionConflict:
        // A conflict without details, or with a lock failure not handled above, drops out of this
        // block to the general text.
        if (reason.editionConflict) {
            if (std::holds_alternative<EditionConflictBlockReason::SameEditionHoldsFamilyLock>(reason.editionConflict->value))
                return {QStringLiteral("menubar.rectangle"), QStringLiteral("Orvo Is Already Running"),
                        QStringLiteral("Orvo is already open on this Mac. Look for the Orvo icon in the menu bar at the top of your screen.")};
            if (std::holds_alternative<EditionConflictBlockReason::OtherEditionHoldsFamilyLock>(reason.editionConflict->value))
                return {warning, QStringLiteral("Another Version of Orvo Is Running"),
                        QStringLiteral("A different version of Orvo is already running on this Mac. Quit that one first, then open this one again.")};
        }
        return {warning, QStringLiteral("Orvo Cannot Start Safely"),
                QStringLiteral("Orvo could not confirm whether another copy is running, so it stopped instead of starting. Restart your Mac and open Orvo again. Nothing on this Mac was changed.")};
    // Takes each kind without a case of its own, so a new kind reads as "not ready yet" until it
    // gets one.
    default:
        return {QStringLiteral("hourglass"), QStringLiteral("Orvo Is Not Ready Yet"),
                QStringLiteral("Orvo is still getting ready and has not started watching your apps yet.")};
    }
}

// The folder can be left out here because it goes into the message and not into the title.
QString startupBlockedTitle(const StartupBlockReason& reason) { return startupBlockedPresentation(reason).titleKey; }

void ShellWindowPresenting::showStartupBlockedWindow(const StartupBlockReason& reason, std::function<void()>, std::function<void()> quit)
{
    // Logged before quit is called, as that may end the process and the log is where this version
    // shows the reason.
    qCCritical(log::appState, "%s: %s", qUtf8Printable(startupBlockedTitle(reason)), qUtf8Printable(reason.description()));
    if (quit)
        quit();
}

void ShellWindowPresenting::show(ShellWindow window) { qCInfo(log::appState, "the %s window is not available yet", declaration(window).id); }
bool ShellWindowPresenting::showSettingsMigrationPrompt(const SettingsMigrationCandidate&, const std::vector<SettingsMigrationCandidate>&, bool,
                                                        std::function<bool(const QString&)>, std::function<void()>, std::function<void()>)
{
    qCInfo(log::appState, "no window can offer the settings import");
    // Tells the caller that nothing was shown. None of the callbacks has been called, so the
    // caller must go on from this answer and not wait for one.
    return false;
}
void ShellWindowPresenting::handleHelperToolInstallRequest(const QVariantMap& userInfo)
{
    // Until the install window exists, a notification offers the installation and runs it.
    HelperInstallPrompt::shared().offer(userInfo);
}

} // namespace orvo
