/*
 * Runs the package's installer as root through pkexec to install or repair the helper, and
 * compares the helper's version with this build's. install() and repair() share runInstaller(),
 * which waits for the process without blocking the event loop, drops the client's connection and
 * turns the exit status into a plain return or a HelperToolError. The reason of a failed run stays
 * in lastFailureDetail_ until the next run clears it. checkAndUpgrade() installs nothing itself:
 * it posts a notification, or schedules itself again when the helper is busy.
 */
#include "helperclient/HelperToolInstaller.h"

#include "helperclient/HelperToolClient.h"
#include "helperclient/VersionComparison.h"
#include "platform/BuildInfo.h"
#include "platform/HelperLogging.h"
#include "platform/NotificationCenter.h"
#include "platform/StringTables.h"

#include "Shared/HelperInstallation.h"

#include <QCoro/QCoroSignal>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>
#include <memory>

namespace orvo {

HelperToolInstaller::Commands HelperToolInstaller::Commands::system()
{
    return {QStringLiteral("/usr/bin/pkexec"), QString::fromLatin1(helperinstallation::kInstallerPath)};
}

HelperToolInstaller::HelperToolInstaller(Commands commands, HelperToolClient* client) : commands_(std::move(commands)), client_(client) {}

// The recheck's lambda holds its own reference to the flag, so it can still read it, and finds
// false, should it run after this object is gone.
HelperToolInstaller::~HelperToolInstaller()
{
    *alive_ = false;
    busyRecheck_.cancel();
}

HelperToolInstaller& HelperToolInstaller::shared()
{
    static HelperToolInstaller installer;
    return installer;
}

HelperToolClient& HelperToolInstaller::client() const { return client_ ? *client_ : HelperToolClient::shared(); }

QString HelperToolInstaller::targetVersion(const BuildInfo& info)
{
    if (auto version = info.stringValue(QString::fromLatin1(kHelperVersionKey)))
        return *version;
    if (auto version = info.stringValue(QString::fromLatin1(BuildInfo::kVersionKey)))
        return *version;
    return QStringLiteral("0.0.0");
}

QCoro::Task<void> HelperToolInstaller::install() { co_await runInstaller(QStringLiteral("install"), QStringLiteral("安装失败")); }

QCoro::Task<std::optional<QString>> HelperToolInstaller::installTellingWhyNot()
{
    // The detail is read only after the run has ended. runInstaller() clears it first, so a
    // failure before the installer starts cannot pick up the text of an earlier run.
    std::optional<QString> failure = co_await helperFailureOf(install());
    if (failure && !lastFailureDetail_.isEmpty())
        *failure += QLatin1Char('\n') + lastFailureDetail_;
    co_return failure;
}

std::optional<QString> HelperToolInstaller::whyItCannotInstall() const
{
    // pkexec must be executable by this user, while the installer only has to exist, because
    // pkexec starts it as root.
    if (!QFileInfo(commands_.pkexec).isExecutable())
        return HelperToolError::authorizationProgramMissing(commands_.pkexec).localizedDescription();
    if (!QFileInfo(commands_.installer).isFile())
        return fillObjectPlaceholder(localizedString(QStringLiteral("This copy of Orvo came without the helper's installer (%@): it comes with Orvo's package.")),
                                     commands_.installer);
    return std::nullopt;
}

QCoro::Task<void> HelperToolInstaller::repair() { co_await runInstaller(QStringLiteral("repair"), QStringLiteral("修复失败")); }

// Both strings are held by reference and used after the suspension, so they must outlive the task.
// install() and repair() ensure this by awaiting the call in the same expression that makes them.
QCoro::Task<void> HelperToolInstaller::runInstaller(const QString& action, const QString& failureMessage)
{
    // Only the action goes to the installer: it takes the user from pkexec and its files from the
    // package, never from us.
    lastFailureDetail_.clear();
    auto process = std::make_unique<QProcess>();
    process->setProgram(commands_.pkexec);
    process->setArguments({commands_.installer, action});
    // Its error output is read for the reason of a failure; what it prints besides goes to ours.
    process->setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process->start();
    // Starting is a fork and exec, answered at once; only the run itself (the password dialog) is
    // waited for without blocking.
    if (!process->waitForStarted(5000)) {
        qCWarning(log::helperToolInstaller, "cannot run %s: %s", qUtf8Printable(commands_.pkexec), qUtf8Printable(process->errorString()));
        // No password can be asked for: the user is told which program is missing, not that the
        // authorization failed.
        if (!QFileInfo::exists(commands_.pkexec))
            throw HelperToolError::authorizationProgramMissing(commands_.pkexec);
        // The file exists but did not start, for example because it is not executable.
        throw HelperToolError::authorizationProgramUnusable(commands_.pkexec);
    }
    // A process that has already ended will not emit finished again, and waiting for it then would
    // never resume.
    if (process->state() != QProcess::NotRunning)
        co_await qCoro(process.get(), &QProcess::finished);
    // A crash becomes -1, which matches neither of pkexec's codes (126 and 127), so it ends as
    // operationFailed below.
    const int status = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    // The connection to a helper that was just replaced is stale.
    client().dropConnection();
    // Reading empties the process's buffer, so the lines are kept for the log, the polkit test and
    // the failure detail.
    const QStringList errorLines = QString::fromLocal8Bit(process->readAllStandardError()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : errorLines)
        qCWarning(log::helperToolInstaller, "%s: %s", qUtf8Printable(action), qUtf8Printable(line));
    if (status == 0)
        co_return;
    qCWarning(log::helperToolInstaller, "%s ended with status %d", qUtf8Printable(action), status);
    // pkexec found no polkit daemon to ask (its own, untranslated words): the user is told what to
    // start, and pkexec's line stays in the log.
    if (status == kPkexecNotAuthorized
        && std::any_of(errorLines.begin(), errorLines.end(), [](const QString& line) { return line.startsWith(QLatin1String(kPkexecNoAuthority)); }))
        throw HelperToolError::authorizationServiceNotRunning();
    // Set before the throws below, so that a caller who catches the error finds it. Blank lines
    // were skipped above: "a\nb\n\n" gives "b".
    if (!errorLines.isEmpty())
        lastFailureDetail_ = errorLines.constLast().trimmed();
    // Status 127 also covers the missing polkit daemon, so that narrower case has to be tested
    // before this one.
    if (status == kPkexecDismissed || status == kPkexecNotAuthorized)
        throw HelperToolError::authorizationFailed();
    throw HelperToolError::operationFailed(failureMessage);
}

QCoro::Task<void> HelperToolInstaller::checkAndUpgrade()
{
    // A helper that was never installed is not offered as an update.
    if (!client().isInstalled())
        co_return;
    const QString target = targetVersion(BuildInfo::main());
    QString installed;
    std::optional<QString> failure;
    bool busy = false;
    try {
        installed = co_await client().getVersion();
    } catch (const HelperToolError& e) {
        busy = e.reason() == HelperToolError::Reason::busy;
        failure = e.logDescription();
    } catch (const HelperRemoteError& e) {
        failure = e.localizedDescription();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // A busy helper has set failure as well, so this test must come before the next one, or it
    // would be reported as unresponsive.
    if (busy) {
        qCWarning(log::helperToolInstaller, "the helper is busy; checking it again in %d s", int(kBusyRecheckSeconds));
        busyRecheck_.cancel();
        busyRecheck_ = Scheduler::main().after(kBusyRecheckSeconds, [this, alive = alive_] {
            if (*alive)
                checkAndUpgrade();
        });
        co_return;
    }
    if (failure) {
        qCCritical(log::helperToolInstaller, "helper unresponsive: %s. triggering repair...", qUtf8Printable(*failure));
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kShowHelperToolInstall), {},
                                                 {{QStringLiteral("isUpdate"), true}, {QStringLiteral("reason"), QStringLiteral("unresponsive")}});
        co_return;
    }
    qCInfo(log::helperToolInstaller, "installed: %s, target: %s", qUtf8Printable(installed), qUtf8Printable(target));
    // Compared as sent, untrimmed.
    if (compareVersionsNumerically(installed, target) < 0) {
        // A helper of the same version or a newer one does not get here and is left alone.
        qCInfo(log::helperToolInstaller, "update required. triggering notification...");
        NotificationCenter::defaultCenter().post(QString::fromLatin1(kShowHelperToolInstall), {},
                                                 {{QStringLiteral("isUpdate"), true}, {QStringLiteral("reason"), QStringLiteral("version_outdated")}});
    }
}

} // namespace orvo
