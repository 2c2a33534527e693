/*
 * Checks how a settings backup file gets back into the stored settings, either by an explicit
 * restore or by recovery when the stored document is missing or unusable. Tests put dated files
 * into a backup folder, call the manager and then compare the bytes in the defaults store, the
 * remaining backup files and the log lines. A restore must leave the store untouched when the file
 * is bad, and must shut out later writes when it succeeds. Recovery tries the newest file first,
 * passes over what it cannot use and copies the chosen file's bytes unchanged. Time is moved by
 * hand, because saves are delayed and revisions depend on the clock.
 */
#include "portability/SettingsBackupManager.h"

#include "BackupFixture.h"
#include "settings/PortableSettingsProfile.h"
#include "support/LogCapture.h"

#include <sys/stat.h>

using namespace orvo;
using orvo::test::BackupFixture;
using orvo::test::utcDate;

namespace {

const QString kKey = QStringLiteral("userSettings");

// Starts each test with live settings already written to the store, so a test can tell an
// untouched store from a replaced one. The backup folder and its manager come from the base
// fixture.
class SettingsRestore : public BackupFixture {
protected:
    SettingsRestore()
    {
        // The live settings' own automatic backups go elsewhere, out of the folder under test.
        SettingsBackupManager::setShared(std::make_unique<SettingsBackupManager>(test::dataHome() + QStringLiteral("/live-backups")));
        // Attach comes before save so that the save has a store to go to. The write is delayed,
        // and without the advance below stored() would still be empty when a test begins.
        live->attach(store);
        live->save();
        scheduler.advance(1);
    }

    // A missing key reads as empty bytes, so comparisons fail plainly instead of throwing on an
    // empty optional.
    QByteArray stored() const { return store->data(kKey).value_or(QByteArray()); }
    std::unique_ptr<UserSettings> storedSettings() const { return UserSettings::decoded(stored()); }
    // Filters by the reason the manager reports for each listed file, so the files a test placed
    // itself do not disturb the counts.
    std::vector<SettingsBackupManager::BackupInfo> backupsWithReason(const char* reason) const
    {
        std::vector<SettingsBackupManager::BackupInfo> out;
        for (const auto& b : manager.getBackups())
            if (b.reason == QLatin1String(reason))
                out.push_back(b);
        return out;
    }
    // The marker text stands in for a file that cannot be read, so an equality check fails with a
    // visible value.
    QByteArray contents(const QString& file) const { return SettingsBackupFile::read(file).value_or(QByteArray("<unreadable>")); }

    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    std::unique_ptr<UserSettings> live = std::make_unique<UserSettings>();
};

} // namespace

// ---- restore ----

TEST_F(SettingsRestore, InvalidFilesThrowAndChangeNothing)
{
    // Taken before any restore attempt; the final comparison with it proves that none of the six
    // failures wrote anything.
    const QByteArray before = stored();
    const QString notJson = place(utcDate(2025, 1, 1), "not json", QStringLiteral("A"));
    const QString array = place(utcDate(2025, 1, 2), "[1]", QStringLiteral("B"));
    const QString wrongType = place(utcDate(2025, 1, 3), R"({"enableAutoQuit":"yes"})", QStringLiteral("C"));
    QByteArray huge = settingsJson(*live);
    // Spaces after a JSON document are legal, so this file would still parse. Its length is the
    // document plus maximumSize, which is over the limit, so size alone is the reason for refusal.
    huge.append(QByteArray(SettingsBackupFile::maximumSize, ' '));
    const QString oversized = place(utcDate(2025, 1, 4), huge, QStringLiteral("D"));

    // These files can be read but not decoded, hence DecodingError. The oversized file, the
    // missing file and the folder below fail at reading, hence BackupReadError.
    for (const QString& name : {notJson, array, wrongType})
        EXPECT_THROW(manager.restore(path(name), live.get()), DecodingError) << name.toStdString();
    EXPECT_THROW(manager.restore(path(oversized), live.get()), BackupReadError);
    EXPECT_THROW(manager.restore(path(QStringLiteral("UserSettings_Backup_missing.json")), live.get()), BackupReadError);
    EXPECT_THROW(manager.restore(directory, live.get()), BackupReadError);

    // The restoring flag must stay clear after a failure, since once set it goes along with
    // blocked writes.
    EXPECT_FALSE(SettingsBackupManager::isRestoring());
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(backupsWithReason("BeforeRestore").empty());
}

TEST_F(SettingsRestore, RestoreKeepsTheCurrentSettingsAndBlocksEveryLaterWrite)
{
    test::LogCapture logs;
    live->quitTimeout = 600.0;
    live->save();
    scheduler.advance(1);
    // Holds quitTimeout 600 and is the last state written before the restore. The BeforeRestore
    // backup has to match this, not the edit still waiting below.
    const QByteArray current = stored();

    UserSettings old;
    old.quitTimeout = 100.0;
    old.whitelist = {QStringLiteral("restored.app")};
    const QString name = place(utcDate(2025, 1, 1), settingsJson(old));

    live->enableAutoQuit = false;
    live->save(); // scheduled, not yet written
    // Makes sure there really is a waiting write for the restore to cancel; otherwise the later
    // check on hasPendingSave would prove nothing.
    ASSERT_TRUE(live->hasPendingSave());
    manager.restore(path(name), live.get());

    EXPECT_TRUE(SettingsBackupManager::isRestoring());
    EXPECT_FALSE(live->hasPendingSave());
    const auto beforeRestore = backupsWithReason("BeforeRestore");
    ASSERT_EQ(beforeRestore.size(), 1u);
    EXPECT_TRUE(SettingsBackupManager::isEquivalentIgnoringPortableMetadata(contents(beforeRestore[0].url), current));
    EXPECT_TRUE(logs.messages(QStringLiteral("SettingsBackup")).contains(QStringLiteral("Successfully restored UserSettings from backup: ") + name));

    // Nothing the application still holds reaches the store before the restart.
    const QByteArray restored = stored();
    // Tries each route to the store in turn: a delayed save with time to fire, a direct write and
    // the flush at termination. If one got through, the old in-memory settings would overwrite the
    // restored ones.
    live->quitTimeout = 1.0;
    live->save();
    scheduler.advance(5);
    live->writeNow(true);
    live->flushForTermination();
    EXPECT_EQ(stored(), restored);

    const auto settings = storedSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->quitTimeout.get(), 100.0);
    EXPECT_EQ(settings->whitelist.get(), old.whitelist.get());
    // The restored document never changed this field, so it is true again; false would mean the
    // cancelled edit had leaked through.
    EXPECT_TRUE(settings->enableAutoQuit.get());
}

TEST_F(SettingsRestore, RestoredFieldsGetNewLocalRevisionsSoSyncKeepsThem)
{
    live->quitTimeout = 600.0;
    live->save();
    live->blacklist = {QStringLiteral("kept.app")};
    live->save();
    scheduler.advance(1);
    const std::uint64_t second = live->portableProfileRevision;
    const std::uint64_t first = live->portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout")).counter;
    // No time passes between the two saves, so the counters differ by exactly one: quitTimeout
    // carries the first and blacklist the second.
    ASSERT_EQ(second, first + 1);
    // What the cloud holds: this device's last upload.
    const auto cloud = PortableSettingsProfile::capture(*live, {}, scheduler.wallNow());

    UserSettings old; // another installation's older document
    old.quitTimeout = 100.0;
    // Same list as the live settings, so restoring changes quitTimeout but not blacklist. The
    // checks below rely on that difference.
    old.blacklist = {QStringLiteral("kept.app")};
    old.portableProfileRevision = 1;
    // A revision of 1 would lose to the cloud's copy if it were restored as it stands, and sync
    // would bring 600 back.
    old.portableProfileFieldRevisions[QStringLiteral("preferences.quitTimeout")] = {1, QStringLiteral("OLD")};
    const QString name = place(utcDate(2025, 1, 1), settingsJson(old));
    manager.restore(path(name), live.get());

    const auto settings = storedSettings();
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->portableProfileDeviceID, live->portableProfileDeviceID);
    // Stamped now: a second later than the last edit here.
    EXPECT_GT(settings->portableProfileRevision, second);
    // The changed field takes the new profile revision under this device's identifier, in place of
    // the file's 1 and "OLD".
    EXPECT_EQ(settings->portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout")),
              (PortableSettingsProfile::FieldRevision{settings->portableProfileRevision, live->portableProfileDeviceID}));
    // The unchanged list keeps the revision of its last real edit, so the restore does not claim
    // it as a new change.
    EXPECT_EQ(settings->portableProfileFieldRevisions.at(QStringLiteral("blacklist")),
              (PortableSettingsProfile::FieldRevision{second, live->portableProfileDeviceID}));

    const auto local = PortableSettingsProfile::capture(*settings, {}, settings->portableProfileUpdatedAt.get().value_or(Date()));
    // Merged in both directions, because the result must not depend on which side starts.
    EXPECT_EQ(local.merged(cloud).preferences.quitTimeout, 100.0);
    EXPECT_EQ(cloud.merged(local).preferences.quitTimeout, 100.0);
    // The restored content is the recorded content: the first save after the restart records nothing.
    EXPECT_EQ(settings->portableProfileLocalSnapshotData, local.contentSnapshotData());
}

TEST_F(SettingsRestore, UndecodableStoredSettingsAreReplacedWithoutBeforeRestoreBackup)
{
    store->setData(kKey, "garbage");
    UserSettings old;
    old.quitTimeout = 100.0;
    const QByteArray bytes = settingsJson(old);
    const QString name = place(utcDate(2025, 1, 1), bytes);
    manager.restore(path(name), live.get());
    // With no decodable current document the file's bytes are stored exactly as they are.
    EXPECT_EQ(stored(), bytes);
    EXPECT_TRUE(backupsWithReason("BeforeRestore").empty());
}

TEST_F(SettingsRestore, RetentionMayRemoveTheRestoredFileAfterItWasRead)
{
    UserSettings old;
    old.quitTimeout = 333.0;
    const QString oldest = place(utcDate(2025, 1, 1, 0, 0), settingsJson(old));
    // Nineteen more files make twenty with the oldest. The BeforeRestore backup is one more, and
    // retention then drops the oldest, which is the very file being restored; its content must
    // already be in memory by then.
    for (int i = 1; i < 20; ++i)
        place(utcDate(2025, 1, 1, 0, i), settingsJson(*live));
    manager.restore(path(oldest), live.get());
    EXPECT_FALSE(QFile::exists(path(oldest)));
    EXPECT_EQ(storedSettings()->quitTimeout.get(), 333.0);
}

// ---- recovery ----

TEST_F(SettingsRestore, RecoveryTakesTheNewestBackupThatDecodesByteForByte)
{
    test::LogCapture logs;
    auto fresh = std::make_shared<UserDefaults>();
    UserSettings old;
    old.quitTimeout = 11.0;
    // Not the encoder's own form: the file's bytes, not a re-encoding, must land in the store.
    const QByteArray bytes = " " + settingsJson(old) + "\n";
    const QString good = place(utcDate(2025, 1, 1), bytes);
    // Newer than the good file and valid JSON, but whitelist has the wrong type. It is tried
    // first, logs the single decode error counted below and is passed over.
    place(utcDate(2025, 1, 2), R"({"whitelist": 5})", QStringLiteral("Auto"));

    auto recovered = manager.recover(fresh);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->quitTimeout.get(), 11.0);
    EXPECT_TRUE(recovered->isLive());
    // The result is already attached to the store it was recovered into, so later saves go there.
    EXPECT_EQ(recovered->store(), fresh);
    EXPECT_EQ(fresh->data(kKey), bytes);
    const QStringList errors = logs.messages(QStringLiteral("UserSettings")).filter(QStringLiteral("Failed to decode UserSettings: "));
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(logs.messages(QStringLiteral("UserSettings")).contains(QStringLiteral("Recovered UserSettings from backup: ") + good));
    // The fresh store held nothing, so there was no damaged document to keep.
    EXPECT_TRUE(backupsWithReason("Unreadable").empty());
}

TEST_F(SettingsRestore, RecoveryWithoutBackupsFindsNothing)
{
    auto fresh = std::make_shared<UserDefaults>();
    EXPECT_FALSE(manager.recover(fresh));
    EXPECT_FALSE(fresh->contains(kKey));
    // A folder that does not exist counts as having no backups and is not an error.
    EXPECT_FALSE(UserSettings::recoverFromLocalBackup(fresh, test::dataHome() + QStringLiteral("/nowhere")));
}

TEST_F(SettingsRestore, InjectedFolderIsTheOnlyOneRead)
{
    UserSettings old;
    old.quitTimeout = 22.0;
    place(utcDate(2025, 1, 1), settingsJson(old)); // in the direct edition's folder
    const QString injected = test::dataHome() + QStringLiteral("/injected");
    ASSERT_TRUE(QDir().mkpath(injected));

    auto fresh = std::make_shared<UserDefaults>();
    // The injected folder is empty, so finding nothing shows that the usual folder, which holds a
    // good file, was not consulted. Passing nullopt below does use that folder.
    EXPECT_FALSE(UserSettings::recoverFromLocalBackup(fresh, injected));
    auto recovered = UserSettings::recoverFromLocalBackup(fresh, std::nullopt);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->quitTimeout.get(), 22.0);
}

TEST_F(SettingsRestore, UnreadableStoredSettingsAreKeptBeforeRecoveryReplacesThem)
{
    test::LogCapture logs;
    UserSettings old;
    old.quitTimeout = 44.0;
    const QByteArray good = settingsJson(old);
    place(utcDate(2025, 1, 1), good);
    // Ends inside a string, so it does not parse. The readable 900 near its start is not salvaged;
    // the loaded value is the backup's 44.
    const QByteArray damaged = R"({"quitTimeout": 900, "whitelist": "cut off)";
    store->setData(kKey, damaged);

    auto settings = UserSettings::load(store, directory);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->quitTimeout.get(), 44.0);
    EXPECT_EQ(stored(), good);
    const auto kept = backupsWithReason("Unreadable");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(contents(kept[0].url), damaged);
    EXPECT_TRUE(logs.contains(QStringLiteral("Kept unreadable stored settings as backup: ") + kept[0].filename));

    // With no backup to recover, the damaged document is still kept before defaults replace it.
    QDir(directory).removeRecursively();
    // The load above replaced the damaged bytes with the good backup, so they are put back.
    // Removing the folder also cleared the earlier Unreadable copy, and the count starts again
    // from zero.
    store->setData(kKey, damaged);
    EXPECT_FALSE(manager.recover(store));
    ASSERT_EQ(backupsWithReason("Unreadable").size(), 1u);
    EXPECT_EQ(contents(backupsWithReason("Unreadable")[0].url), damaged);
    // Meeting the same damaged bytes again, at the next start, keeps no second copy.
    EXPECT_FALSE(manager.recover(store));
    EXPECT_EQ(backupsWithReason("Unreadable").size(), 1u);

    // A stored value that is not a settings document at all is kept the same way.
    QDir(directory).removeRecursively();
    // Stores a JSON object where bytes are expected; the kept file holds that value as compact
    // JSON text.
    store->setValue(kKey, Json{{"not", "data"}});
    EXPECT_FALSE(manager.recover(store));
    ASSERT_EQ(backupsWithReason("Unreadable").size(), 1u);
    EXPECT_EQ(contents(backupsWithReason("Unreadable")[0].url), QByteArray(R"({"not":"data"})"));
}

TEST_F(SettingsRestore, DamagedBackupsAreSkippedAndTheOldestGoodOneWins)
{
    test::LogCapture logs;
    UserSettings old;
    old.quitTimeout = 55.0;
    const QByteArray good = settingsJson(old);
    // The oldest file is the only usable one. Nine newer entries, dated 2 to 10 January, must each
    // be passed over before it is reached.
    const QString goodName = place(utcDate(2025, 1, 1), good, QStringLiteral("Auto"));
    place(utcDate(2025, 1, 2), good.left(good.size() / 2), QStringLiteral("Truncated"));
    place(utcDate(2025, 1, 3), QByteArray(), QStringLiteral("Empty"));
    place(utcDate(2025, 1, 4), "\x01\x02 binary \xff", QStringLiteral("Binary"));
    place(utcDate(2025, 1, 5), R"({"appConfigs": []})", QStringLiteral("WrongType"));
    place(utcDate(2025, 1, 6), "[]", QStringLiteral("Array"));
    QByteArray huge = good;
    huge.append(QByteArray(SettingsBackupFile::maximumSize, ' '));
    place(utcDate(2025, 1, 7), huge, QStringLiteral("Oversized"));
    const QString fifo = SettingsBackupFile::fileName(manager.calendar, utcDate(2025, 1, 8), QStringLiteral("FIFO0000"), QStringLiteral("Fifo"));
    // Opening a FIFO for reading normally waits for a writer, and none exists here, so a plain
    // open would hang recovery.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(fifo)).constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(path(SettingsBackupFile::fileName(manager.calendar, utcDate(2025, 1, 9), QStringLiteral("DIR00000"), QStringLiteral("Dir")))));
    // A link, even to a good document, is not followed.
    UserSettings linked;
    // Differs from 55, so following the link, which has the newest date, would show up in the
    // recovered value.
    linked.quitTimeout = 99.0;
    const QString linkTarget = test::dataHome() + QStringLiteral("/linked.json");
    ASSERT_TRUE(writeFileAtomically(linkTarget, settingsJson(linked)));
    ASSERT_TRUE(QFile::link(linkTarget, path(SettingsBackupFile::fileName(manager.calendar, utcDate(2025, 1, 10), QStringLiteral("LINK0000"), QStringLiteral("Link")))));

    auto fresh = std::make_shared<UserDefaults>();
    auto recovered = manager.recover(fresh);
    ASSERT_TRUE(recovered);
    EXPECT_EQ(recovered->quitTimeout.get(), 55.0);
    EXPECT_EQ(fresh->data(kKey), good);
    // Five files are read but fail to decode: Truncated, Empty, Binary, WrongType and Array. The
    // oversized file, the FIFO, the directory and the link add no such line.
    EXPECT_EQ(logs.messages(QStringLiteral("UserSettings")).filter(QStringLiteral("Failed to decode UserSettings: ")).size(), 5);
    EXPECT_TRUE(logs.contains(QStringLiteral("Recovered UserSettings from backup: ") + goodName));
}
