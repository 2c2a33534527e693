/*
 * Exercises the settings backups against real files: how a backup is named and where it lies, how
 * it is written, listed and compared, and which files pruning deletes. The plain tests call the
 * naming, location and comparison functions directly, while the fixture tests place files with
 * chosen dates in the backup folder and then ask the manager what it sees. The fixture's folder
 * and clock are the state the steps share, so order matters: files first, then the listing or
 * prune that judges them.
 */
#include "portability/SettingsBackupManager.h"

#include "BackupFixture.h"
#include "portability/SettingsBackupLocation.h"
#include "support/LogCapture.h"
#include "support/TestFiles.h"

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace orvo;
using orvo::test::BackupFixture;
using orvo::test::utcDate;

namespace {

using orvo::test::modeOf;

} // namespace

// ---- names and location ----

TEST(SettingsBackupFile, NameCarriesLocalTimeShortIdAndReason)
{
    // A fixed UTC zone keeps the expected digits the same whatever zone the machine running the
    // test is set to.
    const BackupCalendar calendar{QTimeZone::utc(), Qt::Monday, 4};
    const Date date = utcDate(2025, 6, 3, 14, 5, 9, 123);
    // 14:05:09.123 on 3 June 2025 becomes 20250603, 140509 and 123, zero-padded so that names sort
    // by date as plain text.
    EXPECT_EQ(SettingsBackupFile::fileName(calendar, date, QStringLiteral("3F2A9C1D"), QStringLiteral("Auto")),
              QStringLiteral("UserSettings_Backup_20250603_140509_123_3F2A9C1D_Auto.json"));
    // A slash would split the name into a folder and a file, so it turns into a dash. The
    // underscore stays, although it also separates the parts of the name.
    EXPECT_EQ(SettingsBackupFile::fileName(calendar, date, QStringLiteral("3F2A9C1D"), QStringLiteral("a/b_c")),
              QStringLiteral("UserSettings_Backup_20250603_140509_123_3F2A9C1D_a-b_c.json"));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{8}$")).match(SettingsBackupFile::newShortID()).hasMatch());
    // Two calls in a row must differ, because the ID is what keeps apart backups made in the same
    // millisecond for the same reason.
    EXPECT_NE(SettingsBackupFile::newShortID(), SettingsBackupFile::newShortID());
}

TEST(SettingsBackupFile, ReasonFromTheName)
{
    // The reason is whatever follows the time, or follows the milliseconds and ID when those are
    // present. Taking just the last underscore-separated part would turn "Two_Parts" into "Parts",
    // and a name that ends after the time gives "Manual".
    const std::vector<std::pair<const char*, const char*>> cases{
        {"UserSettings_Backup_20250603_140509_123_3F2A9C1D_Auto.json", "Auto"},
        {"UserSettings_Backup_20250603_140509_123_3F2A9C1D_a-b_c.json", "a-b_c"},
        {"UserSettings_Backup_20250603_140509.json", "Manual"},
        {"UserSettings_Backup_20250603_140509_Legacy.json", "Legacy"},
        {"UserSettings_Backup_20250603_140509_Two_Parts.json", "Two_Parts"},
        {"UserSettings_Backup_20250603_140509_123_3F2A9C1D_BeforeRestore.json", "BeforeRestore"},
    };
    for (const auto& [name, reason] : cases)
        EXPECT_EQ(SettingsBackupFile::reason(QLatin1String(name)), QLatin1String(reason)) << name;
}

TEST(SettingsBackupFile, OnlyPrefixedJsonNamesAreBackups)
{
    // Prefix and suffix are enough; the part between them need not hold a date. The suffix match
    // is case-sensitive and sits at the very end, so a leftover ".json.tmp" from an unfinished
    // write does not count as a backup.
    EXPECT_TRUE(SettingsBackupFile::isBackupFileName(QStringLiteral("UserSettings_Backup_x.json")));
    EXPECT_FALSE(SettingsBackupFile::isBackupFileName(QStringLiteral("UserSettings_Backup_x.JSON")));
    EXPECT_FALSE(SettingsBackupFile::isBackupFileName(QStringLiteral("Other_x.json")));
    EXPECT_FALSE(SettingsBackupFile::isBackupFileName(QStringLiteral("UserSettings_Backup_x.json.tmp")));
}

TEST(SettingsBackupLocation, DirectEditionFolderUnderDataHome)
{
    // The data root is passed in, so the expected paths do not depend on the user's environment.
    // The identity picks the edition folder, which keeps the two editions' backups apart.
    EXPECT_EQ(SettingsBackupLocation::directory(SettingsBackupLocation::currentIdentity(), QStringLiteral("/data")),
              QStringLiteral("/data/com.brumix.Orvo/Backups"));
    EXPECT_EQ(SettingsBackupLocation::directory(DistributionIdentity::forChannel(DistributionChannel::zevare), QStringLiteral("/data")),
              QStringLiteral("/data/com.brumix.Orvo-zevare/Backups"));
    // A folder given explicitly is used as it stands: neither the edition name nor "Backups" is
    // appended to it.
    EXPECT_EQ(SettingsBackupLocation::resolve(QStringLiteral("/elsewhere"), SettingsBackupLocation::currentIdentity(), QStringLiteral("/data")),
              QStringLiteral("/elsewhere"));
    EXPECT_EQ(SettingsBackupLocation::defaultApplicationSupportRoot(), test::dataHome());
}

// ---- creating and listing ----

TEST_F(BackupFixture, CreatedBackupIsPrivateSortedJsonOfTheSettings)
{
    test::LogCapture logs;
    UserSettings settings;
    settings.quitTimeout = 77.0;
    manager.createBackup(settings, QStringLiteral("Manual/Test"));

    const auto backups = manager.getBackups();
    // This has to stop the test on failure, since the lines below index the first element.
    ASSERT_EQ(backups.size(), 1u);
    // No date was passed, so the name takes the fixture's clock, 14:05:09.123 on 3 June 2025. The
    // ID after it is random, which is why just the start and the end of the name are compared.
    EXPECT_TRUE(backups[0].filename.startsWith(QStringLiteral("UserSettings_Backup_20250603_140509_123_")));
    EXPECT_TRUE(backups[0].filename.endsWith(QStringLiteral("_Manual-Test.json")));
    EXPECT_EQ(backups[0].reason, QStringLiteral("Manual-Test"));
    EXPECT_EQ(backups[0].creationDate, clock);
    EXPECT_EQ(backups[0].url, path(backups[0].filename));
    EXPECT_FALSE(backups[0].formattedDate().isEmpty());
    QFile file(backups[0].url);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The comparison is byte for byte, so a change in key order or formatting fails here even if
    // the JSON means the same.
    EXPECT_EQ(file.readAll(), settingsJson(settings));
    // File and folder are open to their owner alone, because a backup holds the user's complete
    // settings.
    EXPECT_EQ(modeOf(backups[0].url), 0600u);
    EXPECT_EQ(modeOf(directory), 0700u);
    EXPECT_TRUE(logs.messages(QStringLiteral("SettingsBackup")).contains(QStringLiteral("Created backup: ") + backups[0].filename));
}

TEST_F(BackupFixture, ExplicitDateNamesTheFileAndSameMillisecondBackupsDiffer)
{
    UserSettings settings;
    // The date differs from the fixture's clock, so the name shows that a date passed in takes
    // precedence. The 6 milliseconds must appear as "006".
    const Date at = utcDate(2024, 1, 2, 3, 4, 5, 6);
    manager.createBackup(settings, QStringLiteral("Auto"), at);
    manager.createBackup(settings, QStringLiteral("Auto"), at);
    const auto names = listedNames();
    ASSERT_EQ(names.size(), 2);
    // Date and reason are equal, so the ID alone keeps the second write from replacing the first
    // file.
    EXPECT_NE(names[0], names[1]);
    EXPECT_TRUE(names[0].startsWith(QStringLiteral("UserSettings_Backup_20240102_030405_006_")));
}

TEST_F(BackupFixture, ListingIgnoresOtherFilesAndFolders)
{
    // The decoys below carry later dates than these two files. If the listing let one through, it
    // would show up at the front.
    const QString older = place(utcDate(2025, 1, 1), "{}");
    const QString newer = place(utcDate(2025, 2, 1), "{}");
    placeRaw(QStringLiteral("UserSettings_Backup_20250301_000000_000_X_Auto.JSON"), "{}");
    placeRaw(QStringLiteral("Notes_20250301.json"), "{}");
    placeRaw(QStringLiteral(".UserSettings_Backup_20250301_000000_000_X_Auto.json"), "{}");
    ASSERT_TRUE(writeFileAtomically(path(QStringLiteral("sub/UserSettings_Backup_20250301_000000_000_X_Auto.json")), "{}"));
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("UserSettings_Backup_20250401_000000_000_X_Folder.json"))));
    // The FIFO has a valid backup name but is no regular file. Opening one for reading blocks
    // until a writer appears, so the listing has to sort it out by type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path(QStringLiteral("UserSettings_Backup_20250501_000000_000_X_Fifo.json"))).constData(), 0600), 0);
    EXPECT_EQ(listedNames(), (QStringList{newer, older}));
}

TEST_F(BackupFixture, OrderIsNewestFirstAndStable)
{
    // B is placed before A so that the order of creation cannot produce the expected result: files
    // of equal date are ordered by name, which puts AAAAAAAA before BBBBBBBB.
    const QString b = place(utcDate(2025, 1, 1), "{}", QStringLiteral("Auto"), QStringLiteral("BBBBBBBB"));
    const QString a = place(utcDate(2025, 1, 1), "{}", QStringLiteral("Auto"), QStringLiteral("AAAAAAAA"));
    const QString newest = place(utcDate(2025, 3, 1), "{}");
    const QString undated = placeRaw(QStringLiteral("UserSettings_Backup_undated.json"), "{}");
    EXPECT_EQ(listedNames(), (QStringList{newest, a, b, undated}));
    // A name without a readable date counts as infinitely old and lands at the end, rather than
    // being dropped from the list.
    EXPECT_EQ(manager.getBackups().back().creationDate, Date::distantPast());

    // A recorded creation date wins over the name.
    manager.creationDateReader = [&](const QString& p) -> std::optional<Date> {
        if (p.endsWith(undated))
            return utcDate(2030, 1, 1);
        // No recorded date makes the manager fall back to the date in the name, so the other three
        // files keep their places while the undated one moves from last to first.
        return std::nullopt;
    };
    EXPECT_EQ(listedNames().front(), undated);
}

TEST_F(BackupFixture, FileSystemCreationDateIsUsedWhenRecorded)
{
    // This manager is built from the folder alone, without a date reader set by the test, so it
    // asks the file system.
    SettingsBackupManager fsManager(directory);
    const QString name = place(utcDate(1999, 1, 1), "{}");
    const auto backups = fsManager.getBackups();
    ASSERT_EQ(backups.size(), 1u);
    const auto birth = SettingsBackupFile::fileSystemCreationDate(path(name));
    // Some file systems record no creation time. Where there is one, the listing shows the moment
    // this test wrote the file; otherwise it shows the 1999 date from the name. Both outcomes are
    // right.
    EXPECT_EQ(backups[0].creationDate, birth.value_or(utcDate(1999, 1, 1)));
}

TEST_F(BackupFixture, MissingFolderListsEmptyAndIsRecreated)
{
    EXPECT_TRUE(manager.getBackups().empty());
    UserSettings settings;
    manager.createBackup(settings, QStringLiteral("Auto"));
    // The folder disappears while the manager is alive. The next backup must create it again, so
    // the manager may not rely on having created it earlier.
    ASSERT_TRUE(QDir(directory).removeRecursively());
    EXPECT_TRUE(manager.getBackups().empty());
    manager.createBackup(settings, QStringLiteral("Auto"));
    EXPECT_EQ(manager.getBackups().size(), 1u);
}

TEST_F(BackupFixture, WriteFailureIsLoggedAndLeavesNoFile)
{
    test::LogCapture logs;
    // A file where the folder should be.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(directory).path()));
    // A regular file at this path makes creating the folder fail for root as well, which removing
    // write permission would not do.
    QFile blocker(directory);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    UserSettings settings;
    manager.createBackup(settings, QStringLiteral("Auto"));
    EXPECT_TRUE(logs.contains(QStringLiteral("Failed to write backup file: ")));
    EXPECT_TRUE(manager.getBackups().empty());
}

// Backups go only into Orvo's own folder: a link planted in its place (or in place of the
// edition's folder above it) is refused, not followed, and its target is neither written, listed
// nor pruned; a folder found open to everyone is made private again.
TEST_F(BackupFixture, ALinkInPlaceOfTheBackupFolderIsNeverFollowed)
{
    test::LogCapture logs;
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    // 0755 differs from the 0700 the manager gives its own folders, so a chmod that went through
    // the link would show up in the mode check below.
    ASSERT_EQ(::chmod(QFile::encodeName(outside.path()).constData(), 0755), 0);
    // Names of backups there, older than the retention keeps: a prune through the link would remove them.
    for (int day = 1; day <= 20; ++day)
        ASSERT_TRUE(writeFileAtomically(outside.path() + QLatin1Char('/') + SettingsBackupFile::fileName(manager.calendar, utcDate(2020, 1, day),
                                                                                                        QStringLiteral("0000AAAA"), QStringLiteral("Auto")),
                                        "{}"));
    const QStringList before = QDir(outside.path()).entryList(QDir::Files);
    UserSettings settings;
    const QString edition = QFileInfo(directory).path();
    // The first pass links the edition's folder, the second the backup folder inside it. Each pass
    // removes its link at the end, so that the second one can create a real edition folder to put
    // its link in.
    for (const QString& link : {edition, directory}) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(link).path()));
        ASSERT_EQ(::symlink(QFile::encodeName(outside.path()).constData(), QFile::encodeName(link).constData()), 0);
        // Without clearing, the message from the first pass would satisfy the check in the second.
        logs.clear();
        EXPECT_FALSE(manager.createBackup(settings, QStringLiteral("Manual"))) << link.toStdString();
        EXPECT_TRUE(logs.contains(QStringLiteral("is a symbolic link"))) << logs.messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(manager.getBackups().empty());
        manager.pruneOldBackups();
        EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), before);
        EXPECT_EQ(modeOf(outside.path()), 0755u) << "its mode stays";
        // Removing a symbolic link deletes the link itself and leaves the folder it points to.
        ASSERT_TRUE(QFile::remove(link));
    }

    ASSERT_TRUE(QDir().mkpath(directory));
    for (const QString& folder : {edition, directory})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
    // Creating a backup is what tightens the modes: both the backup folder and the edition folder
    // above it go from 0777 back to 0700.
    ASSERT_TRUE(manager.createBackup(settings, QStringLiteral("Manual")));
    for (const QString& folder : {edition, directory})
        EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
}

TEST_F(BackupFixture, SharedManagerUsesTheDirectEditionFolderAndPrunesOnCreation)
{
    // Dropping the shared instance makes the next call to shared() build a new one. The files must
    // be in place before that call, because the pruning under test happens during creation.
    SettingsBackupManager::setShared(nullptr);
    for (int day = 1; day <= 20; ++day)
        place(utcDate(2025, 1, day), "{}");
    auto& shared = SettingsBackupManager::shared();
    EXPECT_EQ(shared.backupDirectory(), directory);
    EXPECT_EQ(shared.dailyRetention, 7);
    EXPECT_EQ(shared.weeklyRetention, 4);
    EXPECT_EQ(shared.monthlyRetention, 3);
    // The limits allow 7 + 4 + 3 = 14 files. Twenty days of one January cannot use three month
    // places, so the places left over go to other recent files and 14 remain.
    EXPECT_EQ(shared.getBackups().size(), 14u);
    EXPECT_EQ(&shared, &SettingsBackupManager::shared());
}

// ---- automatic backups ----

TEST_F(BackupFixture, AutomaticBackupAtMostOnceADay)
{
    UserSettings settings;
    manager.performAutoBackup(settings); // empty folder
    EXPECT_EQ(manager.getBackups().size(), 1u);

    settings.quitTimeout = 5.0;
    // One hour later is 15:05:09, still 3 June, so the day's "Auto" backup blocks another one
    // despite the changed settings.
    clock = clock.addingSeconds(3600);
    manager.performAutoBackup(settings); // changed, but an "Auto" exists today
    EXPECT_EQ(manager.getBackups().size(), 1u);

    clock = clock.addingSeconds(86400);
    // This is now 4 June. The backup stores the settings with a timeout of 5.0 and becomes the
    // newest one to compare against.
    manager.createBackup(settings, QStringLiteral("BeforeRestore"));
    clock = clock.addingSeconds(60);
    // The settings must change once more: with 5.0 they would equal the backup made a minute ago,
    // and no automatic backup would be due.
    settings.quitTimeout = 6.0;
    manager.performAutoBackup(settings); // another reason does not count
    const auto backups = manager.getBackups();
    ASSERT_EQ(backups.size(), 3u);
    EXPECT_EQ(backups[0].reason, QStringLiteral("Auto"));
    EXPECT_EQ(backups[0].creationDate, clock);
}

TEST_F(BackupFixture, AutomaticBackupOnlyWhenMoreThanBookkeepingChanged)
{
    UserSettings settings;
    // The reason is not "Auto" and the date is the day before, so the once-a-day rule cannot
    // interfere and the comparison alone decides.
    manager.createBackup(settings, QStringLiteral("BeforeCloudSyncDown"), clock.addingSeconds(-86400));

    // These four values describe the state of the synchronisation and not the user's choices. If
    // they counted, syncing alone would produce a new backup each day.
    settings.portableProfileRevision = 99;
    settings.portableProfileFieldRevisions[QStringLiteral("whitelist")] = {99, QStringLiteral("D")};
    settings.portableProfileUpdatedAt = clock;
    settings.portableProfileLocalSnapshotData = QByteArray("snapshot");
    manager.performAutoBackup(settings);
    EXPECT_EQ(manager.getBackups().size(), 1u);

    auto notifications = settings.notificationSettings.get();
    // One flag inside a nested object is enough to count as a change, so the comparison has to
    // look below the top level.
    notifications.notifyQuitFailed = false; // nested value
    settings.notificationSettings = notifications;
    manager.performAutoBackup(settings);
    EXPECT_EQ(manager.getBackups().size(), 2u);
}

TEST_F(BackupFixture, UnusableNewestBackupCountsAsChanged)
{
    UserSettings settings;
    const QByteArray json = settingsJson(settings);
    // The older backup equals the current settings exactly. If the comparison skipped the damaged
    // newest file and went on to the older one, it would report no change and the test would fail.
    for (const QByteArray& newest : {QByteArray("[1,2]"), QByteArray("{\"truncated\": "), QByteArray()}) {
        QDir(directory).removeRecursively();
        place(utcDate(2025, 1, 1), json);
        place(utcDate(2025, 1, 2), newest);
        EXPECT_TRUE(manager.hasChangedSinceNewestBackup(json)) << newest.constData();
    }
    // The counterpart: the same settings as the newest backup give no change, so the results above
    // come from the damaged contents.
    QDir(directory).removeRecursively();
    place(utcDate(2025, 1, 2), json);
    EXPECT_FALSE(manager.hasChangedSinceNewestBackup(json));
}

TEST(SettingsBackupComparison, IgnoresOnlyTopLevelBookkeeping)
{
    struct Case {
        const char* a;
        const char* b;
        bool equivalent;
    };
    // Key order and the notation of a number do not matter, while the order of an array does. A
    // key that is present with null differs from a missing one, bookkeeping names are ignored at
    // the top level alone, and a document whose root is no object equals nothing, not even itself.
    const std::vector<Case> cases{
        {R"({"x":1,"y":[1,2]})", R"({"y":[1,2],"x":1})", true},
        {R"({"x":1})", R"({"x":1.0})", true},
        {R"({"x":1,"portableProfileRevision":3,"portableProfileDeviceID":"A"})", R"({"x":1,"portableProfileRevision":4})", true},
        {R"({"x":{"portableProfileRevision":3}})", R"({"x":{"portableProfileRevision":4}})", false},
        {R"({"x":[1,2]})", R"({"x":[2,1]})", false},
        {R"({"x":1})", R"({"x":1,"extra":null})", false},
        {R"([1])", R"([1])", false},
        {R"({"x":1})", R"(not json)", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsBackupManager::isEquivalentIgnoringPortableMetadata(c.a, c.b), c.equivalent) << c.a << " / " << c.b;
    // Nesting too deep to compare safely is no document.
    const QByteArray deep = "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
    // Both sides are the same bytes, so false can come from nothing but the refusal. 100000 nested
    // arrays could exhaust the stack of a recursive comparison.
    EXPECT_FALSE(SettingsBackupManager::isEquivalentIgnoringPortableMetadata(deep, deep));
    EXPECT_FALSE(SettingsBackupManager::isComparableEntry("portableProfileLocalSnapshotData"));
    EXPECT_TRUE(SettingsBackupManager::isComparableEntry("whitelist"));
}

// ---- retention ----

TEST_F(BackupFixture, RetentionStartsAtFifteenFiles)
{
    QStringList sameDay;
    // Fourteen files from 00:00 to 00:13 of one day fill the limit exactly. With the two files
    // below that are no backups the folder holds 16, and the first prune must leave all of them.
    for (int i = 0; i < 14; ++i)
        sameDay << place(utcDate(2025, 1, 1, 0, i), "{}");
    placeRaw(QStringLiteral("unrelated.json"), "{}");
    placeRaw(QStringLiteral("UserSettings_Backup_x.txt"), "{}");
    manager.pruneOldBackups();
    EXPECT_EQ(fileNames().size(), 16);

    // The capture starts after the first prune, so the single expected message belongs to the
    // second.
    test::LogCapture logs;
    // The oldest file is the only one of its day, so the day rule keeps it and the oldest of the
    // busy day goes instead.
    const QString previousDay = place(utcDate(2024, 12, 31), "{}");
    manager.pruneOldBackups();
    EXPECT_EQ(manager.getBackups().size(), 14u);
    EXPECT_TRUE(QFile::exists(path(previousDay)));
    EXPECT_FALSE(QFile::exists(path(sameDay.front())));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("unrelated.json"))));
    EXPECT_TRUE(QFile::exists(path(QStringLiteral("UserSettings_Backup_x.txt"))));
    EXPECT_EQ(logs.messages(QStringLiteral("SettingsBackup")), QStringList{QStringLiteral("Deleted old backup: ") + sameDay.front()});
}

TEST_F(BackupFixture, RetentionOfOneDayKeepsTheNewestFourteen)
{
    QStringList names;
    // All twenty fall on 5 May between 01:00 and 01:19. The day rule takes one file per day, so
    // nearly all places are filled by age: 01:06 to 01:19 stay, 01:00 to 01:05 go.
    for (int i = 0; i < 20; ++i)
        names << place(utcDate(2025, 5, 5, 1, i), "{}");
    manager.pruneOldBackups();
    std::reverse(names.begin(), names.end());
    EXPECT_EQ(listedNames(), names.mid(0, 14));
}

TEST_F(BackupFixture, RetentionOfThirtyDays)
{
    QStringList newestFirst;
    // Prepending puts 30 April at index 0, so index i stands for day 30 - i: index 7 is 23 April
    // and index 24 is 6 April.
    for (int day = 0; day < 30; ++day)
        newestFirst.prepend(place(utcDate(2025, 4, 1).addingSeconds(day * 86400.0), "{}", QStringLiteral("BeforeCloudSyncDown")));
    manager.pruneOldBackups();
    const QStringList kept = listedNames();
    EXPECT_EQ(kept.size(), 14);
    // Each rule chooses among the files the earlier rules left over. The day rule uses up 28 to 30
    // April, so that week has nothing left to offer and the week rule begins with 23 April.
    EXPECT_EQ(kept.mid(0, 7), newestFirst.mid(0, 7));
    // 1 to 30 April; the day rule keeps 24 to 30. Then the week rule (Monday first) keeps 23 (week
    // 17), 20 (16), 13 (15) and 6 April (14); the month rule keeps 22 April; 21 and 19 fill up.
    EXPECT_TRUE(kept.contains(newestFirst[7]));  // 23 April
    EXPECT_TRUE(kept.contains(newestFirst[10])); // 20 April, a Sunday
    EXPECT_TRUE(kept.contains(newestFirst[17])); // 13 April
    EXPECT_TRUE(kept.contains(newestFirst[24])); // 6 April
    EXPECT_TRUE(kept.contains(newestFirst[8]));  // 22 April
    EXPECT_TRUE(kept.contains(newestFirst[9]));  // 21 April
    EXPECT_TRUE(kept.contains(newestFirst[11])); // 19 April
    EXPECT_EQ(fileNames().size(), 14);
}

TEST_F(BackupFixture, WeekRetentionFollowsTheFirstWeekday)
{
    // These limits keep 1 + 2 + 0 = 3 of the five files. 9 June takes the day place, so the two
    // week places decide the outcome.
    manager.dailyRetention = 1;
    manager.weeklyRetention = 2;
    manager.monthlyRetention = 0;
    const QString monday = place(utcDate(2025, 6, 9, 12), "{}");
    const QString sundayNoon = place(utcDate(2025, 6, 1, 12), "{}");
    const QString sundayMorning = place(utcDate(2025, 6, 1, 8), "{}");
    const QString saturday = place(utcDate(2025, 5, 31, 12), "{}");
    const QString friday = place(utcDate(2025, 5, 30, 12), "{}");

    manager.calendar.firstDayOfWeek = Qt::Monday;
    manager.pruneOldBackups();
    // Sunday and Saturday share a week: the fill-up takes the Sunday morning file.
    EXPECT_EQ(listedNames(), (QStringList{monday, sundayNoon, sundayMorning}));

    // The first prune deleted two files, so the same five are placed again before the other week
    // start is tried.
    QDir(directory).removeRecursively();
    for (Date d : {utcDate(2025, 6, 9, 12), utcDate(2025, 6, 1, 12), utcDate(2025, 6, 1, 8), utcDate(2025, 5, 31, 12), utcDate(2025, 5, 30, 12)})
        place(d, "{}");
    manager.calendar.firstDayOfWeek = Qt::Sunday;
    manager.pruneOldBackups();
    // A week starting on Sunday separates them: Saturday is kept by its week.
    EXPECT_EQ(listedNames(), (QStringList{monday, sundayNoon, saturday}));
    (void)friday;
}

// ---- bad input ----

TEST_F(BackupFixture, DamagedFilesNeverStopTheListingOrTheComparison)
{
    UserSettings settings;
    const QByteArray good = settingsJson(settings);
    place(utcDate(2025, 1, 1), good, QStringLiteral("Auto"));
    place(utcDate(2025, 1, 2), good.left(good.size() / 2), QStringLiteral("Truncated"));
    place(utcDate(2025, 1, 3), QByteArray(), QStringLiteral("Empty"));
    place(utcDate(2025, 1, 4), "\x01\x02 binary \xff", QStringLiteral("Binary"));
    place(utcDate(2025, 1, 5), R"({"enableAutoQuit":"yes"})", QStringLiteral("WrongType"));
    // Trailing spaces leave the JSON valid, so the size alone makes this file unusable. Its
    // content still begins with the current settings and would compare as equal if it were read.
    QByteArray huge = good;
    huge.append(QByteArray(SettingsBackupFile::maximumSize, ' '));
    place(utcDate(2025, 1, 6), huge, QStringLiteral("Oversized"));

    const auto backups = manager.getBackups();
    // Damaged files stay in the list, because listing goes by name and date. The oversized one has
    // the latest date and comes first; the good one, with the earliest, is at index 5.
    ASSERT_EQ(backups.size(), 6u);
    EXPECT_EQ(backups[0].reason, QStringLiteral("Oversized"));
    EXPECT_FALSE(SettingsBackupFile::read(backups[0].url));
    EXPECT_TRUE(manager.hasChangedSinceNewestBackup(good)); // the oversized newest is not read
    EXPECT_EQ(SettingsBackupFile::read(backups[5].url), good);
}
