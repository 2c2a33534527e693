// The backup sheet's bridge over a backup folder of the test's own: listing, making and deleting
// backups, and a restore that survives a pending write and asks for the relaunch, or refuses a
// file that is no settings backup without touching anything.
#include "settingswindow/BackupManagerBridge.h"

#include "appcore/AppState.h"
#include "platform/UserDefaults.h"
#include "portability/SettingsBackupManager.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Bridge, manager and settings work on one folder and one store: the bridge reaches the manager
// through effects(), and what the settings save lands where stored() reads.
class BackupManagerBridgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppState::resetShared();
        folder = test::dataHome() + QStringLiteral("/Backups");
        QDir().mkpath(folder);
        manager = std::make_unique<SettingsBackupManager>(folder);
        // Dates from the names alone, so the order does not hang on the file system.
        manager->creationDateReader = [](const QString&) { return std::optional<Date>(); };
        settings = std::make_shared<UserSettings>();
        settings->attach(store);
        AppState::shared().useSettings(settings);
    }
    void TearDown() override
    {
        // A successful restore leaves this static flag set. Left alone, it would carry over into
        // the next test of the process, and the refusal test expects it to be false.
        SettingsBackupManager::setRestoring(false);
        AppState::resetShared();
    }
    BackupManagerBridge::Effects effects()
    {
        // The manager is looked up at each call and handed over by reference, so a test that swaps
        // it does so before it builds the bridge.
        return {[this]() -> SettingsBackupManager& { return *manager; }, [this] { ++relaunches; },
                [this](const QString& path) { revealed = path; }};
    }
    QByteArray stored() { return store->data(QString::fromLatin1(UserSettings::kUserDefaultsKey)).value_or(QByteArray()); }
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        QFile file(folder + QLatin1Char('/') + name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    test::ManualScheduler scheduler;
    QString folder;
    std::unique_ptr<SettingsBackupManager> manager;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings;
    int relaunches = 0;
    QString revealed;
};

TEST_F(BackupManagerBridgeTest, ListsNewestFirstMakesDeletesAndShowsTheFolder)
{
    // January is written before March and must still come second: with the date reader giving
    // nothing, the order comes from 20260101 and 20260301 in the names. The last part of the name
    // becomes the row's reason.
    writeFile("UserSettings_Backup_20260101_090000_000_AAAAAAAA_Auto.json", settings->encoded());
    writeFile("UserSettings_Backup_20260301_090000_000_BBBBBBBB_BeforeCloudSyncDown.json", settings->encoded());
    BackupManagerBridge bridge(AppState::shared().settings, effects());
    auto* rows = bridge.backups();
    ASSERT_EQ(rows->count(), 2);
    EXPECT_EQ(rows->rows()[0].reason, "BeforeCloudSyncDown");
    EXPECT_EQ(rows->rows()[1].reason, "Auto");
    EXPECT_FALSE(rows->rows()[0].date.isEmpty());

    bridge.createBackup();
    ASSERT_EQ(rows->count(), 3);
    EXPECT_EQ(rows->rows()[0].reason, "Manual");

    // Only a listed backup can be deleted; a path elsewhere is left alone.
    const QString outside = test::dataHome() + QStringLiteral("/keep.json");
    QFile(outside).open(QIODevice::WriteOnly);
    bridge.deleteBackup(outside);
    EXPECT_TRUE(QFile::exists(outside));
    // The rows are now Manual, March, January, so index 2 is the January file. The path is copied
    // because its row goes with the deletion.
    const QString oldest = rows->rows()[2].url;
    bridge.deleteBackup(oldest);
    EXPECT_FALSE(QFile::exists(oldest));
    EXPECT_EQ(rows->count(), 2);

    bridge.reveal();
    EXPECT_EQ(revealed, folder);
}

// A backup that cannot be written says so in the sheet, not only in the log.
TEST_F(BackupManagerBridgeTest, ABackupThatCannotBeWrittenIsReported)
{
    // A plain file stands where the folder should be, so nothing can be created beneath it,
    // whatever rights the test runs with.
    const QString notAFolder = test::dataHome() + QStringLiteral("/NotAFolder");
    QFile(notAFolder).open(QIODevice::WriteOnly);
    manager = std::make_unique<SettingsBackupManager>(notAFolder);
    BackupManagerBridge bridge(AppState::shared().settings, effects());
    bridge.createBackup();
    EXPECT_EQ(bridge.value("errorMessage").toString(), QStringLiteral("Could not make the backup."));
    EXPECT_EQ(bridge.backups()->count(), 0);
}

TEST_F(BackupManagerBridgeTest, ARestoreWinsOverAPendingWriteAndAsksForTheRelaunch)
{
    settings->quitTimeout = 1200;
    settings->showSystemApps = true;
    settings->save();
    // Lets the first write reach the store, so that at the restore only the later one is still
    // waiting.
    scheduler.advance(10);
    BackupManagerBridge bridge(AppState::shared().settings, effects());
    bridge.createBackup();
    ASSERT_EQ(bridge.backups()->count(), 1);

    // Changed after the backup, with its write still waiting.
    settings->quitTimeout = 300;
    settings->showSystemApps = false;
    // The clock does not move between this save and the restore, so the write of 300 is still due
    // when the backup of 1200 is put back.
    settings->save();
    ASSERT_TRUE(bridge.restore(bridge.backups()->rows()[0].url));
    // Three ways for the replaced values to come back: the waiting write falling due, a new save,
    // and the flush on termination. None of them may overwrite the restored 1200 in the store.
    scheduler.advance(10);
    settings->save();
    settings->flushForTermination();

    const auto restored = UserSettings::decoded(stored());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->quitTimeout.get(), 1200);
    EXPECT_TRUE(restored->showSystemApps.get());
    EXPECT_TRUE(SettingsBackupManager::isRestoring());
    EXPECT_EQ(relaunches, 1);
    EXPECT_TRUE(bridge.value("errorMessage").toString().isEmpty());
}

TEST_F(BackupManagerBridgeTest, AFileThatIsNoSettingsBackupIsRefusedAndNothingChanges)
{
    settings->save();
    scheduler.advance(10);
    const QByteArray before = stored();
    // From no JSON at all, through JSON of the wrong shape and objects without a known key, to
    // known keys holding values of the wrong type.
    const std::vector<std::pair<const char*, QByteArray>> files{
        {"text", "these are not settings"},
        {"empty", ""},
        {"array", "[1, 2, 3]"},
        {"emptyObject", "{}"},
        {"otherDocument", R"({"name": "a package", "version": "1.0"})"},
        {"wrongType", R"({"quitTimeout": "soon", "appConfigs": 7})"},
    };
    for (const auto& [label, bytes] : files) {
        SCOPED_TRACE(label);
        // A fresh folder each round leaves exactly one listed file, so row 0 is the one just
        // written.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        // The name follows the backup pattern, so the file is listed whatever it holds, and the
        // refusal has to come from its contents.
        writeFile(QStringLiteral("UserSettings_Backup_20260101_090000_000_CCCCCCCC_%1.json").arg(QLatin1String(label)), bytes);
        BackupManagerBridge bridge(AppState::shared().settings, effects());
        ASSERT_EQ(bridge.backups()->count(), 1);
        EXPECT_FALSE(bridge.restore(bridge.backups()->rows()[0].url));
        EXPECT_TRUE(bridge.value("errorMessage").toString().startsWith("Failed to restore backup: ")) << bridge.value("errorMessage").toString().toStdString();
        EXPECT_FALSE(SettingsBackupManager::isRestoring());
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(relaunches, 0);
    }
    // A path the sheet does not list is not restored at all.
    BackupManagerBridge bridge(AppState::shared().settings, effects());
    // These bytes are valid settings, so it cannot be the contents that make the restore fail.
    EXPECT_FALSE(bridge.restore(writeFile("elsewhere.json", settings->encoded())));
    EXPECT_EQ(relaunches, 0);
}

} // namespace
} // namespace orvo
