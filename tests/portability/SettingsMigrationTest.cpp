// The settings import: which sources become an offer, what an answer does to the live settings and
// scenes, and where the other edition's settings are found on disk.
#include "platform/Json.h"
#include "portability/SettingsMigrationCoordinator.h"
#include "portability/SettingsMigrationSources.h"

#include "BackupFixture.h"
#include "platform/AtomicFile.h"
#include "platform/StringTables.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"
#include "support/LogCapture.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <utime.h>

using namespace orvo;
using orvo::test::utcDate;

namespace {

// The member name serves as both the whitelist entry and the scene name, so a test can tell by it
// which profile arrived. The fixed scene ID makes two profiles built from the same arguments
// compare equal.
PortableSettingsProfile migrationProfile(Date updatedAt, const QString& member, std::int64_t schema = 1)
{
    PortableSettingsProfile profile;
    profile.schemaVersion = schema;
    profile.updatedAt = updatedAt;
    profile.whitelist = {member};
    profile.scenes = {SceneConfig::make(QUuid::fromString(QStringLiteral("11111111-1111-4111-8111-111111111111")), member,
                                        QStringLiteral("moon"), QStringLiteral("blue"), true)};
    return profile;
}

// Without a profile the source is still listed but carries no data, as a store that exists and
// holds nothing would.
SettingsMigrationRawSource rawSource(const char* id, SettingsMigrationSourceKind kind, const std::optional<PortableSettingsProfile>& profile)
{
    return {QString::fromLatin1(id), kind, profile ? std::optional<QByteArray>(profile->encoded()) : std::nullopt};
}

// Takes the place of the live settings and records what reaches commit. Since prepare can be made
// to throw, an empty list of commits shows that a refused profile was not written.
struct RecordingDestination : SettingsMigrationDestinationWriting {
    bool established = false;
    bool failPrepare = false;
    std::vector<PortableSettingsProfile> committed;
    bool hasEstablishedDestinationProfile() const override { return established; }
    PortableSettingsProfile prepare(const PortableSettingsProfile& profile) override
    {
        if (failPrepare)
            throw SettingsMigrationError("refused");
        return profile;
    }
    void commit(const PortableSettingsProfile& profile) override { committed.push_back(profile); }
};

class SettingsMigration : public ::testing::Test {
protected:
    // The coordinator gets functions that read the fixture's members when called, so a test may
    // change the sources or the refusal after building it. Several coordinators from one test
    // share that state, much as successive launches of the application would.
    SettingsMigrationCoordinator make()
    {
        return SettingsMigrationCoordinator([this] { return sources; }, destination, [this] { return declined; }, [this] {
            declined = true;
            ++declines;
        });
    }
    // The default comes first and the alternatives follow in their own order, so one comparison
    // checks both the choice and the ranking.
    static std::vector<QString> ids(const SettingsMigrationDiscovery& d)
    {
        std::vector<QString> out;
        if (d.defaultCandidate)
            out.push_back(d.defaultCandidate->id);
        for (const auto& c : d.alternatives)
            out.push_back(c.id);
        return out;
    }

    // Members are destroyed in reverse order, so the scheduler, declared first, outlives the
    // others.
    test::ManualScheduler scheduler;
    std::vector<SettingsMigrationRawSource> sources;
    std::shared_ptr<RecordingDestination> destination = std::make_shared<RecordingDestination>();
    bool declined = false;
    int declines = 0;
};

using K = SettingsMigrationSourceKind;
// Both IDs must match the strings given to rawSource in the tests, since an import looks up its
// candidate by ID.
const QString kCloud = QStringLiteral("icloud");
const QString kLocal = QStringLiteral("previous-edition-local");

TEST_F(SettingsMigration, TheNewestUsableProfileIsTheDefaultAndTheCloudWinsATie)
{
    struct Case {
        const char* name;
        std::optional<PortableSettingsProfile> cloud;
        std::optional<PortableSettingsProfile> local;
        std::vector<QString> expected;
    };
    const Date early = utcDate(2025, 1, 1), late = utcDate(2025, 3, 1);
    // Each case gives the cloud profile first and the local one second. In the tie both are dated
    // 1 March, so the date cannot decide and the kind of source does. The schema case has a
    // current date and is left out for its version alone.
    const std::vector<Case> cases{
        {"the later local profile first", migrationProfile(early, "a"), migrationProfile(late, "b"), {kLocal, kCloud}},
        {"the later cloud profile first", migrationProfile(late, "a"), migrationProfile(early, "b"), {kCloud, kLocal}},
        {"a tie goes to the cloud", migrationProfile(late, "a"), migrationProfile(late, "b"), {kCloud, kLocal}},
        {"an unknown schema is left out", migrationProfile(late, "a", 2), std::nullopt, {}},
        {"an empty cloud store is left out", std::nullopt, migrationProfile(early, "b"), {kLocal}},
        {"nothing anywhere", std::nullopt, std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sources = {rawSource("icloud", K::iCloud, c.cloud), rawSource("previous-edition-local", K::previousEditionLocal, c.local)};
        auto coordinator = make();
        const auto discovery = coordinator.discover(false);
        EXPECT_EQ(ids(discovery), c.expected);
        // A prompt is due exactly when at least one usable profile was found, and the
        // coordinator's own candidates must agree with the result it returned.
        EXPECT_EQ(discovery.isPrompt(), !c.expected.empty());
        EXPECT_EQ(coordinator.candidates().size(), c.expected.size());
        EXPECT_EQ(coordinator.defaultCandidate().has_value(), !c.expected.empty());
    }
    // Bytes that are no profile at all are skipped like an empty store.
    sources = {{kCloud, K::iCloud, QByteArray("{\"not\": \"a profile\"")}, rawSource("previous-edition-local", K::previousEditionLocal, migrationProfile(early, "b"))};
    // The cloud bytes are cut-off JSON. They must not keep the valid local profile from being
    // offered.
    EXPECT_EQ(ids(make().discover(false)), std::vector<QString>{kLocal});
}

TEST_F(SettingsMigration, ARefusalOrSettingsOfItsOwnEndTheAutomaticOfferButNotTheAskedOne)
{
    sources = {rawSource("previous-edition-local", K::previousEditionLocal, migrationProfile(utcDate(2025, 1, 1), "a"))};
    auto first = make();
    // Candidates exist only after a discovery, so this has to come before the refusal that is
    // expected to clear them.
    ASSERT_TRUE(first.discover(false).isPrompt());
    EXPECT_EQ(first.decline(), SettingsMigrationActionResult::declined);
    EXPECT_TRUE(first.candidates().empty());
    EXPECT_FALSE(first.defaultCandidate());
    // A new coordinator makes no offer either, because the refusal is read through the function
    // passed in and not kept in the old object. Passing true stands for the user asking, which
    // overrides it.
    EXPECT_FALSE(make().discover(false).isPrompt());
    EXPECT_TRUE(make().discover(true).isPrompt());

    // The refusal is taken back, so that the established destination alone can be what suppresses
    // the offer.
    declined = false;
    destination->established = true;
    auto coordinator = make();
    EXPECT_FALSE(coordinator.discover(false).isPrompt());
    EXPECT_TRUE(coordinator.candidates().empty());
    EXPECT_TRUE(coordinator.discover(true).isPrompt());

    // Declining with nothing on offer is still recorded.
    auto empty = make();
    EXPECT_EQ(empty.decline(), SettingsMigrationActionResult::declined);
    // One refusal came from the first coordinator and one from the empty one; asking again in
    // between added none.
    EXPECT_EQ(declines, 2);
}

TEST_F(SettingsMigration, AFailedImportKeepsTheOfferAndASuccessfulOneEndsIt)
{
    const auto profile = migrationProfile(utcDate(2025, 1, 1), "a");
    sources = {rawSource("previous-edition-local", K::previousEditionLocal, profile)};
    auto coordinator = make();
    ASSERT_TRUE(coordinator.discover(false).isPrompt());

    // An ID that was not offered fails before the destination is involved and leaves the offer as
    // it was.
    EXPECT_EQ(coordinator.importCandidate(QStringLiteral("elsewhere")), SettingsMigrationActionResult::failed);
    // The refusal now comes from prepare, which runs before commit. The candidate stays on offer,
    // so the user can try again.
    destination->failPrepare = true;
    EXPECT_EQ(coordinator.importCandidate(kLocal), SettingsMigrationActionResult::failed);
    EXPECT_EQ(coordinator.candidates().size(), 1u);
    EXPECT_TRUE(destination->committed.empty());

    destination->failPrepare = false;
    EXPECT_EQ(coordinator.importCandidate(kLocal), SettingsMigrationActionResult::imported);
    // This is the first commit: neither failed attempt above got that far.
    ASSERT_EQ(destination->committed.size(), 1u);
    EXPECT_EQ(destination->committed[0], profile);
    EXPECT_TRUE(coordinator.candidates().empty());
    EXPECT_EQ(coordinator.importCandidate(kLocal), SettingsMigrationActionResult::failed) << "nothing is left to import";
}

// ---- into the live settings ----

class SettingsMigrationDestination : public ::testing::Test {
protected:
    // The store becomes the standard one before the scene manager is built. That manager is given
    // no store, yet its scenes are expected in this one after an import.
    SettingsMigrationDestination()
    {
        UserDefaults::resetSharedInstances();
        UserDefaults::setStandard(store);
        settings->attach(store);
        scenes = std::make_unique<SceneConfigManager>();
        // The callback stands for the backup of the replaced settings. It records the JSON it is
        // handed, and its result tells the import whether it may go on.
        destination = std::make_unique<CurrentSettingsMigrationDestination>(settings, *scenes, [this](const QByteArray& json) {
            backups.push_back(json);
            return backupWorks;
        });
    }
    // The shared instances are global, so without this reset the next test would find this one's
    // store.
    ~SettingsMigrationDestination() override { UserDefaults::resetSharedInstances(); }

    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<SceneConfigManager> scenes;
    std::vector<QByteArray> backups;
    bool backupWorks = true;
    // Declared last and so destroyed first, because its callback uses the backups and the flag
    // above.
    std::unique_ptr<CurrentSettingsMigrationDestination> destination;
};

TEST_F(SettingsMigrationDestination, AnImportKeepsTheReplacedSettingsThenWritesTheProfileAndItsScenes)
{
    settings->whitelist = {QStringLiteral("com.before")};
    // Encoded before the import, so the backup can be compared byte for byte with the settings
    // that are about to be replaced.
    const QByteArray before = settings->encoded();
    EXPECT_FALSE(destination->hasEstablishedDestinationProfile());
    const auto profile = migrationProfile(utcDate(2025, 2, 2), "com.imported");

    // prepare checks the profile and commit applies it. The backup has to be taken inside commit
    // before the first change, or it would already contain "com.imported".
    destination->commit(destination->prepare(profile));
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0], before);
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("com.imported")});
    EXPECT_EQ(scenes->scenes.get(), profile.scenes);
    EXPECT_TRUE(destination->hasEstablishedDestinationProfile()) << "an applied profile ends the automatic offers";
    // The scheduler runs on manual time, so the store is read after five seconds have been played
    // through and pending writes had their turn.
    scheduler.advance(5);
    const auto stored = UserSettings::decoded(store->data(QStringLiteral("userSettings")).value_or(QByteArray()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->whitelist.get(), std::vector<QString>{QStringLiteral("com.imported")});
    EXPECT_TRUE(store->data(QString::fromLatin1(SceneConfigManager::scenesKey)).has_value());
}

TEST_F(SettingsMigrationDestination, WithoutABackupOrWithAnUnknownSchemaNothingIsWritten)
{
    settings->whitelist = {QStringLiteral("com.before")};
    const auto scenesBefore = scenes->scenes.get();
    // Schema 2 is rejected in prepare, so neither the backup nor the settings are reached.
    EXPECT_THROW(destination->prepare(migrationProfile(utcDate(2025, 2, 2), "x", 2)), SettingsMigrationError);
    // With the backup reported as failed, commit must throw before it changes anything: otherwise
    // the old settings would be lost without a copy. Whitelist and scenes are compared because the
    // import replaces both.
    backupWorks = false;
    EXPECT_THROW(destination->commit(migrationProfile(utcDate(2025, 2, 2), "com.imported")), SettingsMigrationError);
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("com.before")});
    EXPECT_EQ(scenes->scenes.get(), scenesBefore);
    EXPECT_FALSE(destination->hasEstablishedDestinationProfile());
}

// ---- the other edition on disk ----

class SettingsMigrationOnDisk : public ::testing::Test {
protected:
    SettingsMigrationOnDisk() { QDir().mkpath(backupDirectory); }
    // The data and configuration homes are shared by the tests of this program, so leftover files
    // would become sources for the next one.
    ~SettingsMigrationOnDisk() override
    {
        QDir(test::dataHome()).removeRecursively();
        QDir(test::configHome()).removeRecursively();
    }

    // A backup file of the other edition with the given modification time.
    QString placeBackup(const QString& name, const QByteArray& contents, Date modified)
    {
        const QString path = backupDirectory + QLatin1Char('/') + name;
        EXPECT_TRUE(writeFileAtomically(path, contents));
        // utime works in whole seconds. The dates used here are midnights, so nothing is lost and
        // a profile's date can be compared for equality later.
        const struct utimbuf times{time_t(modified.unixSeconds()), time_t(modified.unixSeconds())};
        EXPECT_EQ(::utime(QFile::encodeName(path).constData(), &times), 0);
        return path;
    }
    static QByteArray settingsWith(const QString& member)
    {
        UserSettings settings;
        settings.whitelist = {member};
        return settings.encoded();
    }

    test::ManualScheduler scheduler;
    // This is the direct edition; the store edition's folders hold what may be imported.
    SettingsMigrationSources locations{DistributionIdentity::forChannel(DistributionChannel::direct), test::dataHome(), test::configHome(), {}};
    // The folder belongs to the edition that is not running, which is where an import looks. It
    // can be changed, because one test swaps the roles of the two editions.
    QString backupDirectory = test::dataHome() + QStringLiteral("/com.brumix.Orvo-zevare/Backups");
};

TEST_F(SettingsMigrationOnDisk, TheNewestReadableBackupWithItsOwnDateAndTheOtherEditionsScenes)
{
    placeBackup(QStringLiteral("UserSettings_Backup_20250101_000000_000_AAAA_Auto.json"), settingsWith(QStringLiteral("com.oldest")), utcDate(2025, 1, 1));
    placeBackup(QStringLiteral("UserSettings_Backup_20250102_000000_000_BBBB_Auto.json"), settingsWith(QStringLiteral("com.second")), utcDate(2025, 1, 2));
    // The newest cannot be read: a link is never followed in there.
    const QString target = placeBackup(QStringLiteral("../../elsewhere.json"), settingsWith(QStringLiteral("com.newest")), utcDate(2025, 1, 3));
    // The target lies two levels up, directly in the data home, and holds valid settings. If the
    // link were followed, "com.newest" would win by its date.
    ASSERT_TRUE(QFile::link(target, backupDirectory + QStringLiteral("/UserSettings_Backup_20250103_000000_000_CCCC_Auto.json")));
    // Not backups: hidden, another name, another extension; all newer.
    placeBackup(QStringLiteral(".UserSettings_Backup_x.json"), settingsWith(QStringLiteral("com.hidden")), utcDate(2025, 2, 1));
    // The date is later than that of each real backup, so a file let through by mistake would be
    // chosen and show its own whitelist entry.
    placeBackup(QStringLiteral("Other_Backup.json"), settingsWith(QStringLiteral("com.other")), utcDate(2025, 2, 1));
    placeBackup(QStringLiteral("UserSettings_Backup_y.txt"), settingsWith(QStringLiteral("com.text")), utcDate(2025, 2, 1));

    // The store edition's own scenes, as its defaults domain keeps them.
    const auto theirScenes = std::vector<SceneConfig>{migrationProfile(Date(), "Theirs").scenes};
    {
        // The store lives in its own block, so it is gone before the sources read the file it
        // wrote.
        UserDefaults theirs(test::configHome() + QStringLiteral("/Orvo/com.brumix.Orvo-zevare.json"));
        theirs.setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJsonSortedKeys(encodeJson(theirScenes)));
    }

    const auto raw = locations.rawSources();
    // The cloud source is listed even without data, so the local one has index 1.
    ASSERT_EQ(raw.size(), 2u);
    EXPECT_EQ(raw[0].id, kCloud);
    EXPECT_FALSE(raw[0].data) << "no cloud folder is chosen";
    EXPECT_EQ(raw[1].id, kLocal);
    ASSERT_TRUE(raw[1].data);
    const auto profile = PortableSettingsProfile::decoded(*raw[1].data);
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->whitelist, std::vector<QString>{QStringLiteral("com.second")});
    // The date comes from the chosen backup, 2 January, and not from the time of the import. It is
    // what the coordinator later compares with the cloud profile.
    EXPECT_EQ(profile->updatedAt, utcDate(2025, 1, 2));
    // The scenes come from the other edition's defaults file and are normalized on the way, so the
    // expected value goes through the same step.
    EXPECT_EQ(profile->scenes, SceneConfig::normalizedPersistedScenes(theirScenes));
}

TEST_F(SettingsMigrationOnDisk, ANewestBackupThatIsNotSettingsIsRefusedAndNoOlderOneStandsIn)
{
    placeBackup(QStringLiteral("UserSettings_Backup_20250101_000000_000_AAAA_Auto.json"), settingsWith(QStringLiteral("com.valid")), utcDate(2025, 1, 1));
    // This file can be read and is valid JSON, but a text stands where the settings need another
    // type. Unlike the unreadable link in the test before, it ends the search, and the valid file
    // of 1 January is not used in its place.
    placeBackup(QStringLiteral("UserSettings_Backup_20250103_000000_000_CCCC_Auto.json"), "{\"enableAutoQuit\": \"yes\"}", utcDate(2025, 1, 3));
    test::LogCapture log;
    EXPECT_FALSE(locations.previousEditionLocalProfileData());
    EXPECT_TRUE(log.contains(QStringLiteral("is not valid settings"))) << log.messages().join(QLatin1Char('\n')).toStdString();
    // Without local data that source is left out altogether, and just the cloud entry remains.
    EXPECT_EQ(locations.rawSources().size(), 1u);

    // Without its scenes the other edition's settings come with the default scenes.
    QDir(backupDirectory).removeRecursively();
    // Removing the folder took the invalid file with it. It is created again because the next
    // backup is written into it.
    QDir().mkpath(backupDirectory);
    placeBackup(QStringLiteral("UserSettings_Backup_20250101_000000_000_AAAA_Auto.json"), settingsWith(QStringLiteral("com.valid")), utcDate(2025, 1, 1));
    // A missing profile becomes empty bytes here, which do not decode, so the check below fails
    // cleanly instead of reading an empty optional.
    const auto profile = PortableSettingsProfile::decoded(locations.previousEditionLocalProfileData().value_or(QByteArray()));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->scenes, SceneConfig::defaultScenes());
}

TEST_F(SettingsMigrationOnDisk, TheStoreEditionLooksInTheDirectEditionsFolder)
{
    // With the identity swapped, the folder the fixture prepared now belongs to the running
    // edition itself. A valid backup in it must not be offered.
    locations.identity = DistributionIdentity::forChannel(DistributionChannel::zevare);
    placeBackup(QStringLiteral("UserSettings_Backup_20250101_000000_000_AAAA_Auto.json"), settingsWith(QStringLiteral("com.own")), utcDate(2025, 1, 1));
    EXPECT_FALSE(locations.previousEditionLocalProfileData()) << "its own folder is never a source";
    // From here on placeBackup writes to the direct edition's folder, which is the one this
    // identity looks in. The first backup stays where it is, so the result also shows which folder
    // was chosen.
    backupDirectory = test::dataHome() + QStringLiteral("/com.brumix.Orvo/Backups");
    QDir().mkpath(backupDirectory);
    placeBackup(QStringLiteral("UserSettings_Backup_20250101_000000_000_AAAA_Auto.json"), settingsWith(QStringLiteral("com.direct")), utcDate(2025, 1, 1));
    const auto profile = PortableSettingsProfile::decoded(locations.previousEditionLocalProfileData().value_or(QByteArray()));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->whitelist, std::vector<QString>{QStringLiteral("com.direct")});
}

} // namespace

// The prompt shows each source's name through the string tables; every language names it.
TEST(SettingsMigrationSourceNames, AreStringTableKeysInEveryLanguage)
{
    for (const auto kind : {SettingsMigrationSourceKind::iCloud, SettingsMigrationSourceKind::previousEditionLocal}) {
        // What comes back is a key for the string tables and not finished text. A language without
        // an entry for it would have no translation to show in the prompt.
        const QString key = userFacingName(kind);
        EXPECT_FALSE(key.contains(QStringLiteral("iCloud")));
        for (const auto& code : StringTables::availableLanguageCodes()) {
            SCOPED_TRACE(code.toStdString());
            EXPECT_TRUE(StringTables::languageBundle(code).value().hasTranslation(key)) << key.toStdString();
        }
    }
}
