/*
 * Drives a UserSettings object against a UserDefaults store under a hand-advanced clock, and
 * checks when its document is written and what loading makes of stored bytes. A save() opens a 0.2
 * second window and the write comes at its end; flush(), writeNow() and flushForTermination()
 * bring it forward, and side effects owed by a write run later as a separate task or at
 * termination. The first fixture logs the time of store changes, so a test can tell a missing,
 * early or doubled write. The loading tests plant good, damaged and missing documents, with or
 * without a backup, and compare the result, the log lines and the bytes left behind.
 */
#include "platform/Json.h"
#include "settings/UserSettings.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "portability/SettingsBackupManager.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/WriteFailure.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <sys/stat.h>

using namespace orvo;

namespace {

const QString kKey = QStringLiteral("userSettings");

// Gives a test a live UserSettings on a fresh store. The subscription reports changes to the store
// whoever makes them, so a test that plants bytes itself has to clear writeTimes before counting.
class UserSettingsPersistence : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<UserSettings>();
        settings->attach(store);
        writes = store->didChange.subscribe([this] { writeTimes.push_back(sched.now()); });
    }
    // The restoring flag is static and would outlast the test that set it; resetting it here also
    // covers a test that stops early at a failed ASSERT.
    void TearDown() override { SettingsBackupManager::setRestoring(false); }

    // Members are destroyed in reverse order: the settings go first, then the subscription, then
    // the vector its callback appends to, and the scheduler last. Keep that order when adding
    // members.
    test::ManualScheduler sched;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    test::LogCapture logs;
    std::vector<double> writeTimes;
    Subscription writes;
    std::unique_ptr<UserSettings> settings;
};

} // namespace

TEST_F(UserSettingsPersistence, SavesInOneBurstBecomeOneWriteAfterTheFirstRequest)
{
    settings->save();
    sched.advance(0.1);
    settings->quitTimeout = 42;
    settings->save();
    // The clock now reads 0.19. Had the second request at 0.1 restarted the window, the write
    // would come at 0.3 instead of 0.2.
    sched.advance(0.09);
    EXPECT_TRUE(writeTimes.empty()) << "the second request does not move the write";
    sched.advance(0.01);
    ASSERT_EQ(writeTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(writeTimes[0], 0.2);
    EXPECT_EQ(store->data(kKey), settings->encoded());
    // The value was set after the request that scheduled this write, so the document must reflect
    // the settings later than that first request.
    EXPECT_EQ(parseJson(*store->data(kKey))["quitTimeout"], 42.0);

    // The earlier window closed with its write at 0.2, so a request at 0.3 opens another one and
    // is written at 0.3 + 0.2 = 0.5.
    sched.advance(0.1); // t = 0.3
    settings->save();
    sched.advance(1);
    ASSERT_EQ(writeTimes.size(), 2u);
    EXPECT_DOUBLE_EQ(writeTimes[1], 0.5);
}

TEST_F(UserSettingsPersistence, FlushWritesAtOnceAndCancelsTheScheduledWrite)
{
    settings->save();
    settings->flush();
    // The clock has not moved since the start, so a recorded time of 0.0 shows the write happened
    // inside flush() itself.
    EXPECT_EQ(writeTimes, std::vector<double>{0.0});
    EXPECT_FALSE(settings->hasPendingSave());
    // Goes well past the 0.2 deadline of the original request; a scheduled write that had survived
    // the flush would show up as a second entry.
    sched.advance(1);
    EXPECT_EQ(writeTimes.size(), 1u);

    // A request after a flush opens a new window.
    settings->save();
    sched.advance(0.2);
    EXPECT_EQ(writeTimes.size(), 2u);
}

// With no save() requested, both flushes must leave the store untouched and put no task on the
// scheduler.
TEST_F(UserSettingsPersistence, FlushWithNothingOwedDoesNothing)
{
    settings->flush();
    settings->flushForTermination();
    EXPECT_TRUE(writeTimes.empty());
    EXPECT_FALSE(settings->hasPendingSideEffects());
    EXPECT_EQ(sched.pendingCount(), 0u);
}

TEST_F(UserSettingsPersistence, SideEffectsFollowEachWriteOnceAsALaterTask)
{
    settings->save();
    settings->writeNow(true);
    // The write is done but its side effects are still owed, because they wait for a scheduler
    // task of their own.
    EXPECT_TRUE(settings->hasPendingSideEffects());
    // A second write lands before that task has run, so one pass over the pending tasks has to
    // settle the side effects of both.
    settings->save();
    settings->writeNow(true);
    sched.runPending();
    EXPECT_FALSE(settings->hasPendingSideEffects());

    // Without scheduling nothing runs them until termination.
    settings->save();
    // Passing false writes the document and marks the side effects as owed without scheduling a
    // task, so a full second of clock time leaves them waiting.
    settings->writeNow(false);
    sched.advance(1);
    EXPECT_TRUE(settings->hasPendingSideEffects());
    settings->flushForTermination();
    EXPECT_FALSE(settings->hasPendingSideEffects());
    // Three saves gave three writes: the termination flush found no save pending and ran the side
    // effects without writing again.
    EXPECT_EQ(writeTimes.size(), 3u);
}

TEST_F(UserSettingsPersistence, TerminationWritesAndRunsSideEffectsBeforeReturning)
{
    settings->hasCompletedOnboarding = true;
    settings->save();
    settings->flushForTermination();
    EXPECT_EQ(writeTimes.size(), 1u);
    EXPECT_FALSE(settings->hasPendingSideEffects());
    EXPECT_EQ(parseJson(*store->data(kKey))["hasCompletedOnboarding"], true);
    // The window opened by save() would have ended at 0.2; the count stays at one because
    // termination already did that write.
    sched.advance(1);
    EXPECT_EQ(writeTimes.size(), 1u);
}

TEST_F(UserSettingsPersistence, WritesWhileApplyingAProfileStartNoSideEffects)
{
    // Requested and written while applying.
    settings->isApplyingPortableProfile = true;
    settings->save();
    settings->writeNow(true);
    EXPECT_TRUE(store->contains(kKey));
    EXPECT_FALSE(settings->hasPendingSideEffects());

    // Requested while applying, written after: still no side effects for that write.
    settings->save();
    // Clearing the flag between request and write shows that suppression belongs to the request: a
    // save made while applying stays quiet even if it is written afterwards.
    settings->isApplyingPortableProfile = false;
    settings->writeNow(true);
    EXPECT_EQ(writeTimes.size(), 2u);
    EXPECT_FALSE(settings->hasPendingSideEffects());
    EXPECT_EQ(sched.pendingCount(), 0u);

    // The next ordinary write starts them again.
    settings->save();
    // One advance covers both the write at 0.2 and the side effect task it schedules, so the flag
    // is already down when checked.
    sched.advance(0.2);
    EXPECT_EQ(writeTimes.size(), 3u);
    EXPECT_FALSE(settings->hasPendingSideEffects()) << "ran as the task after the write";
    settings->save();
    // Writing without scheduling keeps the owed state visible, which proves that this write did
    // start side effects and that suppression did not stick.
    settings->writeNow(false);
    EXPECT_TRUE(settings->hasPendingSideEffects());
}

TEST_F(UserSettingsPersistence, NothingIsWrittenWhileRestoring)
{
    store->setData(kKey, "restored");
    // Planting the restored bytes fired the subscription too; dropping that entry makes an empty
    // list mean that the settings wrote nothing.
    writeTimes.clear();
    settings->quitTimeout = 1;
    settings->save(); // scheduled before the restore began

    SettingsBackupManager::setRestoring(true);
    settings->save();
    // Passes the deadline of the earlier request while restoring is on. That write has to be
    // dropped, not postponed, or it would replace the restored document with the old settings.
    sched.advance(1);
    settings->save();
    EXPECT_FALSE(settings->hasPendingSave());
    settings->flush();
    // Even the last chance to write before exit must respect the restore.
    settings->flushForTermination();
    EXPECT_TRUE(writeTimes.empty());
    EXPECT_EQ(store->data(kKey), QByteArray("restored"));
}

TEST_F(UserSettingsPersistence, CancelledWriteIsDropped)
{
    settings->save();
    settings->cancelPendingWrite();
    EXPECT_FALSE(settings->hasPendingSave());
    sched.advance(1);
    // Cancelling clears the debt as well as the timer, so a later flush finds nothing to write.
    settings->flush();
    EXPECT_TRUE(writeTimes.empty());
}

TEST_F(UserSettingsPersistence, EncodingFailureKeepsTheStoredDocumentAndConsumesTheWrite)
{
    settings->save();
    sched.advance(0.2);
    const auto before = store->data(kKey);
    ASSERT_TRUE(before);
    // Lets work left over from the first write finish before the log is cleared, so the lines
    // checked below come from the failure.
    sched.advance(1);
    logs.clear();

    // JSON has no form for infinity, so encoding fails before anything reaches the store.
    settings->ramPressurePercent = std::numeric_limits<double>::infinity();
    settings->save();
    sched.advance(0.2);
    EXPECT_EQ(store->data(kKey), before);
    // An unencodable document is not retried, and no side effects follow since nothing was
    // written. A failed write to disk is treated differently and stays pending.
    EXPECT_FALSE(settings->hasPendingSave());
    EXPECT_FALSE(settings->hasPendingSideEffects());
    std::vector<test::CapturedLog> lines;
    for (const auto& entry : logs.entries())
        if (entry.category.endsWith(QStringLiteral("UserSettings")))
            lines.push_back(entry);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, QtCriticalMsg);
    EXPECT_TRUE(lines[0].message.startsWith(QStringLiteral("Failed to encode UserSettings: "))) << qPrintable(lines[0].message);
}

TEST_F(UserSettingsPersistence, AGoneObjectsScheduledWriteDoesNothing)
{
    settings->save();
    // Destroys the object while its write is still scheduled. The task must not reach into the
    // dead object, and destruction itself must not write either.
    settings.reset();
    sched.advance(1);
    EXPECT_TRUE(writeTimes.empty());
}

TEST_F(UserSettingsPersistence, DetachedObjectsNeverWrite)
{
    // A UserSettings without attach() has no store to write to, so save() must neither record a
    // debt nor schedule a task. The fixture's own object has requested nothing, so the scheduler
    // count speaks for this one.
    UserSettings detached;
    detached.save();
    detached.writeNow(true);
    detached.flushForTermination();
    EXPECT_FALSE(detached.hasPendingSave());
    EXPECT_EQ(sched.pendingCount(), 0u);
}

// ---- loading ----

namespace {

// Uses its own file-backed store because the failure has to happen on disk. A first value, 300, is
// stored normally; then 42 fails to be written, and the termination flush must deliver it once
// writing works again.
TEST(UserSettingsWriteFailure, AFailedSaveStaysPendingAndIsWrittenAtTermination)
{
    test::ManualScheduler sched;
    const auto failure = test::WriteFailure::makeAny();
    ASSERT_TRUE(failure);
    const QString path = failure->folder() + QStringLiteral("/com.brumix.Orvo.json");
    auto settings = std::make_unique<UserSettings>();
    settings->attach(std::make_shared<UserDefaults>(path));
    settings->quitTimeout = 300;
    settings->save();
    sched.advance(0.2);

    failure->fail();
    settings->quitTimeout = 42;
    settings->save();
    sched.advance(0.2);
    EXPECT_TRUE(settings->hasPendingSave()) << "the failed write is still owed";

    failure->mend();
    settings->flushForTermination();
    EXPECT_FALSE(settings->hasPendingSave());
    // Opens the file through a new UserDefaults, so the value comes from disk and not from what
    // the attached store holds in memory.
    const auto stored = UserDefaults(path).data(kKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(parseJson(*stored)["quitTimeout"], 42.0);
}

// Adds an empty backup folder to the persistence fixture, so recovery finds nothing there and a
// test's outcome does not depend on backups lying elsewhere.
class UserSettingsLoad : public UserSettingsPersistence {
protected:
    QStringList settingsLog() const { return logs.messages(QStringLiteral("UserSettings")); }
    QTemporaryDir emptyBackups;
};

} // namespace

TEST_F(UserSettingsLoad, NothingStoredGivesLiveDefaultsAndWritesNothing)
{
    auto s = UserSettings::load(store, emptyBackups.path());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isLive());
    EXPECT_EQ(s->store(), store);
    EXPECT_EQ(s->whitelist.get(), UserSettings::defaultWhitelist());
    EXPECT_EQ(settingsLog(), (QStringList{"No saved settings found. Checking local backups before using defaults.",
                                          "No usable saved settings or local backup found. Using defaults."}));
    // Defaults taken for want of a document are not saved by themselves; the key appears only
    // after the explicit save() below.
    sched.advance(1);
    EXPECT_FALSE(store->contains(kKey));

    s->enableAutoQuit = false;
    s->save();
    sched.advance(0.2);
    EXPECT_EQ(parseJson(*store->data(kKey))["enableAutoQuit"], false);
}

TEST_F(UserSettingsLoad, StoredDocumentLoadsLiveAndIsWrittenBackOnce)
{
    UserSettings original;
    original.quitTimeout = 77;
    original.blacklist = {QStringLiteral("org.example.noisy")};
    store->setData(kKey, original.encoded());
    writeTimes.clear();

    auto s = UserSettings::load(store);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isLive());
    EXPECT_EQ(s->quitTimeout.get(), 77.0);
    EXPECT_EQ(s->blacklist.get(), original.blacklist.get());
    EXPECT_EQ(s->portableProfileDeviceID, original.portableProfileDeviceID);
    EXPECT_TRUE(settingsLog().isEmpty());
    sched.advance(1);
    // A good document makes load() request exactly one save, written when the 0.2 window ends.
    // Planting the document was cleared from the list above.
    EXPECT_EQ(writeTimes, std::vector<double>{0.2});
}

TEST_F(UserSettingsLoad, DamagedDocumentIsReportedAndKeptUntilAGoodWrite)
{
    // One case per way to fail: no JSON at all, a field of the wrong type, an array where an
    // object is needed, and no bytes.
    const std::vector<QByteArray> damaged{"not json", R"({"enableAutoQuit":"yes"})", "[]", ""};
    for (const QByteArray& bytes : damaged) {
        logs.clear();
        store->setData(kKey, bytes);
        QTemporaryDir noBackups;
        auto s = UserSettings::load(store, noBackups.path());
        ASSERT_TRUE(s) << bytes.constData();
        EXPECT_TRUE(s->isLive());
        const QStringList lines = settingsLog();
        ASSERT_EQ(lines.size(), 3) << bytes.constData() << "\n" << qPrintable(lines.join(QLatin1Char('\n')));
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Failed to decode UserSettings: "))) << qPrintable(lines[0]);
        EXPECT_EQ(lines[1], QStringLiteral("Failed to decode UserSettings from saved defaults. Attempting local backup recovery."));
        EXPECT_EQ(lines[2], QStringLiteral("No usable saved settings or local backup found. Using defaults."));
        EXPECT_EQ(logs.entries().front().type, QtCriticalMsg);
        // Unlike a good document, a damaged one must not be written back on its own, so the bytes
        // stay available until a deliberate save.
        sched.advance(1);
        EXPECT_EQ(store->data(kKey), bytes) << "nothing overwrote the damaged document yet";

        s->save();
        sched.advance(0.2);
        EXPECT_EQ(store->data(kKey), s->encoded());
    }
}

TEST_F(UserSettingsLoad, DamagedDocumentIsReplacedByTheNewestReadableBackup)
{
    UserSettings backedUp;
    backedUp.quitTimeout = 321;
    const QByteArray backupBytes = backedUp.encoded();
    QTemporaryDir backups;
    const QString name = QStringLiteral("UserSettings_Backup_2024-05-01_10-00-00_Manual.json");
    QFile file(backups.filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(backupBytes);
    file.close();

    store->setData(kKey, "not json");
    auto s = UserSettings::load(store, backups.path());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->isLive());
    EXPECT_EQ(s->quitTimeout.get(), 321.0);
    EXPECT_EQ(s->portableProfileDeviceID, backedUp.portableProfileDeviceID);
    // The clock has not moved yet, so load() itself put the backup's exact bytes into the store,
    // ahead of the scheduled write.
    EXPECT_EQ(store->data(kKey), backupBytes);
    const QStringList lines = settingsLog();
    // Only a minimum is required, since recovery may log further lines between the second one and
    // the last.
    ASSERT_GE(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("Failed to decode UserSettings: ")));
    EXPECT_EQ(lines[1], QStringLiteral("Failed to decode UserSettings from saved defaults. Attempting local backup recovery."));
    EXPECT_EQ(lines.last(), QStringLiteral("Recovered UserSettings from backup: ") + name);

    sched.advance(0.2);
    EXPECT_EQ(parseJson(*store->data(kKey))["quitTimeout"], 321.0) << "the recovered settings are written back";
}

TEST_F(UserSettingsLoad, UndecodableStoredSettingsAreKeptWithTheirWholeFileBeforeTheFirstWrite)
{
    const auto readRaw = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Two kinds of damage: data that does not decode, and a value under the key that is not data
    // at all.
    const std::vector<std::pair<const char*, std::function<void(UserDefaults&)>>> damage{
        {"notJson", [](UserDefaults& d) { d.setData(kKey, "not json"); }},
        {"notData", [](UserDefaults& d) { d.setInteger(kKey, 5); }},
    };
    for (const auto& [name, damageIt] : damage) {
        SCOPED_TRACE(name);
        const QString path = paths::userDefaultsDirectory() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".json");
        {
            // The writer lives in its own scope so that it is gone before the raw bytes are read.
            // The extra history key shows whether the whole file is kept, not just the settings
            // value.
            UserDefaults writer(path);
            damageIt(writer);
            writer.setString(QStringLiteral("history"), QStringLiteral("events"));
        }
        const QByteArray original = readRaw(path);
        logs.clear();
        auto fileStore = std::make_shared<UserDefaults>(path);
        QTemporaryDir noBackups;
        auto s = UserSettings::load(fileStore, noBackups.path());
        ASSERT_TRUE(s);

        const QString prefix = QLatin1String(name) + QStringLiteral(".json.unreadable-");
        const QStringList kept = QDir(paths::userDefaultsDirectory()).entryList({prefix + QLatin1Char('*')}, QDir::Files);
        ASSERT_EQ(kept.size(), 1);
        const QString copy = paths::userDefaultsDirectory() + QLatin1Char('/') + kept[0];
        EXPECT_EQ(readRaw(copy), original);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &info), 0);
        // The mask keeps the permission bits together with setuid, setgid and sticky, so the copy
        // must be readable and writable by its owner and carry nothing else.
        EXPECT_EQ(info.st_mode & 07777, mode_t(0600));
        const QStringList lines = logs.messages(QStringLiteral("UserDefaults"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(path) && lines[0].contains(copy)) << qPrintable(lines[0]);

        s->save();
        sched.advance(0.2);
        EXPECT_EQ(fileStore->data(kKey), s->encoded());
        EXPECT_EQ(fileStore->string(QStringLiteral("history")), QStringLiteral("events")) << "the file's other keys stay in use";
        // Saving replaced the settings in the live file; the copy must still hold the original
        // bytes.
        EXPECT_EQ(readRaw(copy), original);
    }
}

// One byte that is no UTF-8 in one id of the stored record costs that id alone, at the start and
// when another program writes it: the good ids and every other value stay (no backup is taken in
// its place), the id is refused with a log line, and the file is kept aside as it was found.
TEST_F(UserSettingsLoad, APlantedByteCostsOnlyTheIdHoldingIt)
{
    const QString folder = paths::userDefaultsDirectory();
    const QString path = folder + QStringLiteral("/planted.json");
    const auto copiesAside = [&] { return QDir(folder).entryList({QStringLiteral("planted.json.unreadable-*")}, QDir::Files); };
    // Writes a record through a separate UserDefaults, standing in for another program. The
    // timeout tells one planting from the next and from the backup, which holds 321.
    const auto plant = [&](double timeout) {
        UserSettings original;
        original.quitTimeout = timeout;
        original.blacklist = {QStringLiteral("org.example.Before"), QStringLiteral("org.example.Planted"), QStringLiteral("org.example.After")};
        QByteArray bytes = original.encoded();
        // The byte 0xFF cannot occur in UTF-8. The literal is split because a hex escape takes in
        // as many hex digits as follow, and the "a" of "anted" is one.
        bytes.replace("org.example.Planted", "org.example.Pl\xff" "anted");
        UserDefaults(path).setData(kKey, bytes);
    };
    const std::vector<QString> good{QStringLiteral("org.example.Before"), QStringLiteral("org.example.After")};
    UserSettings backedUp;
    backedUp.quitTimeout = 321;
    QTemporaryDir backups;
    QFile backup(backups.filePath(QStringLiteral("UserSettings_Backup_2024-05-01_10-00-00_Manual.json")));
    ASSERT_TRUE(backup.open(QIODevice::WriteOnly));
    backup.write(backedUp.encoded());
    backup.close();

    plant(77);
    auto fileStore = std::make_shared<UserDefaults>(path);
    auto s = UserSettings::load(fileStore, backups.path());
    ASSERT_TRUE(s);
    EXPECT_EQ(s->quitTimeout.get(), 77.0) << "not the backup";
    EXPECT_EQ(s->blacklist.get(), good);
    EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 1);
    EXPECT_EQ(copiesAside().size(), 1);

    // Another program writes such a record while the settings are live.
    logs.clear();
    plant(88);
    // Makes the live store take up the changed file; advancing the clock then lets the settings
    // follow, from 77 to 88.
    ASSERT_TRUE(fileStore->synchronize());
    sched.advance(1);
    EXPECT_EQ(s->quitTimeout.get(), 88.0);
    EXPECT_EQ(s->blacklist.get(), good);
    EXPECT_EQ(logs.messages().filter(QStringLiteral("refused the application id")).size(), 1);
    // The second damaged file gets a copy of its own beside the first instead of replacing it.
    EXPECT_EQ(copiesAside().size(), 2);
}
