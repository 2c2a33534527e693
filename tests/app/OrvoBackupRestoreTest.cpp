// A settings backup made and restored through the backup sheet of the running orvo, driven with
// the keyboard on a private display: the old process ends, the new one starts, and the stored
// settings are the backup's.
#include "OrvoProcess.h"

#include "platform/UserDefaults.h"
#include "platform/x11/X11Connection.h"
#include "portability/SettingsBackupManager.h"
#include "settings/UserSettings.h"
#include "support/TestEnvironment.h"
#include "support/XDisplay.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cctype>
#include <csignal>
#include <cstdlib>

namespace orvo::test {
namespace {

constexpr std::uint32_t kRestoreTabKey = 0xff09;
constexpr std::uint32_t kRestoreSpaceKey = 0x20;
const QString kRestoreBusName = QStringLiteral("com.brumix.Orvo");
const QByteArray kRestoreFocusLine = "settings window focus: ";

// Whether the settings window's keyboard focus, as orvo last reported it, is on this item.
bool restoreFocusIs(const QByteArray& log, const QByteArray& item)
{
    const qsizetype at = log.lastIndexOf(kRestoreFocusLine);
    return at >= 0 && log.mid(at + kRestoreFocusLine.size()).startsWith(item + " at ");
}

// Types one key once the focus is on `from`, so no key lands before the view is ready for it.
::testing::AssertionResult pressRestoreKey(Orvo& orvo, X11Connection& x, const QByteArray& from, std::uint32_t keysym)
{
    if (!orvo.waitForError([&](const QByteArray& log) { return restoreFocusIs(log, from); }))
        return ::testing::AssertionFailure() << "the focus never reached " << from.toStdString() << "\n" << orvo.err().toStdString();
    typeKeys(x, {keysym});
    return ::testing::AssertionSuccess();
}

// Every orvo that took the single-instance lock according to the log, by pid.
std::vector<pid_t> restoreLockHolders(const QByteArray& log)
{
    std::vector<pid_t> pids;
    const QByteArray key = "\"processIdentifier\":";
    for (qsizetype at = log.indexOf("single-instance lock held"); at >= 0; at = log.indexOf("single-instance lock held", at + 1)) {
        const qsizetype field = log.indexOf(key, at);
        if (field < 0)
            break;
        qsizetype end = field + key.size();
        while (end < log.size() && std::isdigit(static_cast<unsigned char>(log[end])))
            ++end;
        pids.push_back(pid_t(log.mid(field + key.size(), end - field - key.size()).toInt()));
    }
    return pids;
}

// The process that owns Orvo's bus name, 0 when none does.
uint restoreBusOwnerPid()
{
    auto* bus = QDBusConnection::sessionBus().interface();
    if (!bus->isServiceRegistered(kRestoreBusName).value())
        return 0;
    return bus->servicePid(kRestoreBusName).value();
}

QString findManualSettingsBackup()
{
    QDirIterator it(dataHome(), {QStringLiteral("UserSettings_Backup_*_Manual.json")}, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

QByteArray storedRestoreSettings()
{
    UserDefaults defaults(settingsPath());
    return defaults.data(QString::fromLatin1(UserSettings::kUserDefaultsKey)).value_or(QByteArray());
}

class OrvoBackupRestoreTest : public ReturningUserTest {
protected:
    void SetUp() override
    {
        ReturningUserTest::SetUp();
        storeSettings([](UserSettings& settings) {
            settings.enableExternalControl = true;
            settings.advancedMode = true;
            settings.quitTimeout = 1200;
            settings.blacklist = {QStringLiteral("org.example.Kept")};
            settings.enableFullScreenVideoLock = false;
        });
    }
    void TearDown() override
    {
        // The relaunched Orvo is not our child: every one the log names is ended by its pid.
        QFile file(errorLog());
        const QByteArray log = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        for (const pid_t pid : restoreLockHolders(log)) {
            // Only while that pid is still an orvo: an ended one's number may belong to anything now.
            const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
            if (program != QFileInfo(QStringLiteral(ORVO_BINARY)).canonicalFilePath() || ::kill(pid, SIGTERM) != 0)
                continue;
            runEventsWithin(60, [pid] { return ::kill(pid, 0) != 0; });
        }
    }
    QProcessEnvironment environment() const
    {
        auto values = desktopEnvironment(home);
        // The settings window reports where its keyboard focus is.
        values.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("com.brumix.Orvo.UI.debug=true"));
        return values;
    }
    // Both Orvos write here: the first, and the one it starts in its place.
    QString errorLog() const { return home + QStringLiteral("/orvo.log"); }
    void open(const QString& url)
    {
        Orvo second(environment(), {url});
        EXPECT_EQ(second.waitForExit(), 0) << second.err().toStdString();
    }

};

TEST_F(OrvoBackupRestoreTest, ABackupMadeInTheSheetIsRestoredAndTheRelaunchedOrvoHasItsSettings)
{
    ORVO_START_PRIVATE_X_DISPLAY(display);
    Orvo orvo(environment(), {}, QStringLiteral(ORVO_BINARY), errorLog());
    ASSERT_TRUE(orvo.waitUntilRunning()) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [] { return restoreBusOwnerPid() != 0; })) << orvo.err().toStdString();
    const uint firstPid = restoreBusOwnerPid();
    auto x = X11Connection::open(display->name());
    ASSERT_TRUE(x);
    // The popover opens by itself shortly after start-up; opened before it, the settings window
    // would lose the keyboard to it. Opening the settings window closes it.
    ASSERT_TRUE(orvo.waitForLog("menu bar view loaded")) << orvo.err().toStdString();

    open(QStringLiteral("orvo://ui/settings?tab=advanced"));
    ASSERT_TRUE(orvo.waitForLog("settings window shown: advanced")) << orvo.err().toStdString();
    ASSERT_TRUE(runEventsWithin(30, [&] { return windowsTitled(*x, QStringLiteral("Settings")).size() == 1; }));
    const xcb_window_t window = windowsTitled(*x, QStringLiteral("Settings")).front();
    ASSERT_TRUE(runEventsWithin(30, [&] {
        auto* focus = xcb_get_input_focus_reply(x->xcb(), xcb_get_input_focus(x->xcb()), nullptr);
        const bool focused = focus && focus->focus == window;
        std::free(focus);
        return focused;
    }));

    // From the first switch: past the sync switch to "Manage Backups...", which opens the sheet
    // with "Back Up Now" under the keyboard.
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "autoEjectSwitch", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "enableCloudSyncSwitch", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "chooseSyncFolderButton", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "manageBackupsButton", kRestoreSpaceKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "backUpNowButton", kRestoreSpaceKey));
    ASSERT_TRUE(orvo.waitForLog("backup sheet:")) << orvo.err().toStdString();
    const QString backup = findManualSettingsBackup();
    ASSERT_FALSE(backup.isEmpty());
    QFile backupFile(backup);
    ASSERT_TRUE(backupFile.open(QIODevice::ReadOnly));
    const QByteArray backupDocument = backupFile.readAll();

    // A change after the backup, saved by the running Orvo.
    open(QStringLiteral("orvo://protect/video?on=true"));
    ASSERT_TRUE(runEventsWithin(30, [] {
        const auto settings = UserSettings::decoded(storedRestoreSettings());
        return settings && settings->enableFullScreenVideoLock.get();
    })) << orvo.err().toStdString();

    // Past "Show Folder" to the newest backup's "Restore"; the confirmation starts on "Cancel".
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "backUpNowButton", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "revealBackupsButton", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "restoreButton_0", kRestoreSpaceKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "alertReject", kRestoreTabKey));
    ASSERT_TRUE(pressRestoreKey(orvo, *x, "alertAccept", kRestoreSpaceKey));
    ASSERT_TRUE(orvo.waitForLog("backup sheet: settings restored from")) << orvo.err().toStdString();
    EXPECT_EQ(orvo.waitForExit(), 0) << orvo.err().toStdString();

    // The new Orvo takes over once the old one has let go, and reads the restored settings.
    ASSERT_TRUE(runEventsWithin(120, [&] { return restoreBusOwnerPid() != 0 && restoreBusOwnerPid() != firstPid; }))
        << orvo.err().toStdString();
    const QByteArray after = storedRestoreSettings();
    EXPECT_TRUE(SettingsBackupManager::isEquivalentIgnoringPortableMetadata(after, backupDocument))
        << after.toStdString() << "\n" << backupDocument.toStdString();
    const auto restored = UserSettings::decoded(after);
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->blacklist.get(), std::vector<QString>{QStringLiteral("org.example.Kept")});
    EXPECT_EQ(restored->quitTimeout.get(), 1200);
    EXPECT_FALSE(restored->enableFullScreenVideoLock.get());
}

} // namespace
} // namespace orvo::test
