// Settings sync over an in-memory key-value store: the profile store, the legacy import and the
// sync manager's pull, upload, apply and external-change paths.
#include "portability/CloudSettingsMigrator.h"
#include "portability/CloudSyncManager.h"
#include "portability/PortableSettingsStore.h"

#include "BackupFixture.h"
#include "platform/UserDefaults.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SceneConfigManager.h"
#include "settings/SettingsSyncHooks.h"
#include "settings/UserSettings.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace orvo;
using orvo::test::utcDate;

namespace {

// Four operations over maps, counting what the code under test asks of it.
struct MemoryKeyValueStore : CloudKeyValueStoring {
    // Bytes and arrays live in separate maps, so a key stored as bytes is absent when asked for as
    // an array. The legacy import tests use this to put the wrong kind of value under a key.
    std::map<QString, QByteArray> bytes;
    std::map<QString, Json> arrays;
    // When false, synchronize() reports failure but the maps can still be read and written, so a
    // test sees whether the caller stops by itself after the failed call.
    bool synchronizes = true;
    bool keepsWrites = true;
    int sets = 0;
    int synchronizeCalls = 0;
    // Counts data() and array() together, whether or not the key was found, so zero means the
    // store was not asked at all.
    int reads = 0;

    std::optional<QByteArray> data(const QString& key) override
    {
        ++reads;
        const auto it = bytes.find(key);
        return it == bytes.end() ? std::nullopt : std::optional<QByteArray>(it->second);
    }
    std::optional<Json> array(const QString& key) override
    {
        ++reads;
        const auto it = arrays.find(key);
        return it == arrays.end() ? std::nullopt : std::optional<Json>(it->second);
    }
    bool set(const std::optional<QByteArray>& value, const QString& key) override
    {
        // Counted before the refusal below, so the number is of attempts and not of successful
        // writes. The retry test depends on this to see attempts while writes fail.
        ++sets;
        if (!keepsWrites)
            return false;
        // No value removes the key, as opposed to storing empty bytes under it.
        if (value)
            bytes[key] = *value;
        else
            bytes.erase(key);
        return true;
    }
    bool synchronize() override
    {
        ++synchronizeCalls;
        return synchronizes;
    }
};

const QString kProfile = QString::fromLatin1(PortableSettingsStore::profileKey);

// Leaves the revision fields as a new profile has them, so two such profiles have only their dates
// to be compared by. Tests that need a tracked profile add revisions themselves, as otherDevice()
// does.
PortableSettingsProfile profileWith(std::vector<QString> whitelist, Date updatedAt = utcDate(2025, 1, 1), std::int64_t schema = 1)
{
    PortableSettingsProfile profile;
    profile.schemaVersion = schema;
    profile.updatedAt = updatedAt;
    profile.whitelist = std::move(whitelist);
    return profile;
}

// Encodes whatever schema version the profile carries, which lets a test plant a version 2 profile
// that the store under test refuses to write.
QByteArray rawProfile(const PortableSettingsProfile& profile)
{
    Json json = encodeJson(profile);
    return dumpJsonSortedKeys(json);
}

} // namespace

// ---- the profile store ----

TEST(PortableSettingsStore, ReadsOnlySupportedProfilesButHandsOnWhateverBytesAreThere)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;
        bool readable;
    };
    const Case cases[] = {
        {"empty", std::nullopt, false},
        {"not JSON", QByteArray("{\"schemaVersion\": 1, \"whitel"), false},
        {"another shape", QByteArray("[1, 2, 3]"), false},
        {"schema 2", rawProfile(profileWith({QStringLiteral("a")}, utcDate(2025, 1, 1), 2)), false},
        {"a profile", rawProfile(profileWith({QStringLiteral("a")})), true},
    };
    for (const auto& c : cases) {
        auto kvs = std::make_shared<MemoryKeyValueStore>();
        if (c.stored)
            kvs->bytes[kProfile] = *c.stored;
        PortableSettingsStore store(kvs);
        // With no entry both sides are nullopt, so "nothing stored" stays distinct from "stored
        // but unreadable". The sync manager needs that difference: it uploads into an empty store
        // but leaves an unsupported payload alone.
        EXPECT_EQ(store.readProfileData(), c.stored) << c.name;
        EXPECT_EQ(store.readProfile().has_value(), c.readable) << c.name;
    }
}

TEST(PortableSettingsStore, WritesOnlyWhatTheStoreDoesNotHoldAlready)
{
    auto kvs = std::make_shared<MemoryKeyValueStore>();
    PortableSettingsStore store(kvs);
    const auto a = profileWith({QStringLiteral("a")});
    const auto b = profileWith({QStringLiteral("b")});

    // The zero count of sets that follows shows the refusal comes before the store is touched, and
    // no last written data is recorded for it.
    EXPECT_FALSE(store.writeProfile(profileWith({}, utcDate(2025, 1, 1), 2))) << "another schema is refused";
    EXPECT_EQ(kvs->sets, 0);
    EXPECT_FALSE(store.lastWrittenProfileData());

    EXPECT_TRUE(store.writeProfile(a));
    EXPECT_TRUE(store.writeProfile(a));
    EXPECT_EQ(kvs->sets, 1) << "the same bytes twice are handed over once";
    EXPECT_EQ(kvs->bytes[kProfile], a.encoded()) << "stored as sorted-key bytes";
    EXPECT_TRUE(store.writeProfile(b));
    EXPECT_TRUE(store.writeProfile(a));
    // The count goes to 1 for a, stays at 1 for its repeat, then 2 for b and 3 for a again.
    // Returning to an earlier profile is a real write, because the store no longer holds it.
    EXPECT_EQ(kvs->sets, 3);

    // Another device replaced the value: this device's own profile is written again, not skipped
    // against what it wrote last.
    kvs->bytes[kProfile] = b.encoded();
    EXPECT_TRUE(store.writeProfile(a));
    EXPECT_EQ(kvs->bytes[kProfile], a.encoded());

    kvs->keepsWrites = false;
    EXPECT_FALSE(store.writeProfile(b)) << "a write the store could not keep is no success";
    // The failed write must not be remembered as written: the record still names a, which is also
    // what the store holds.
    EXPECT_EQ(store.lastWrittenProfileData(), a.encoded());
}

// ---- the legacy import ----

class LegacyImport : public ::testing::Test {
protected:
    // The base's lists hold values found in no legacy key, so a result shows whether a list came
    // from the base or from the import.
    LegacyImport() { base.whitelist = {QStringLiteral("base.white")}, base.blacklist = {QStringLiteral("base.black")}; }

    // A new migrator for each call, so nothing carries over in memory. What one run leaves for the
    // next has to be in the store or in the defaults, as after a restart.
    CloudSettingsMigrator migrator() { return CloudSettingsMigrator(kvs, defaults); }
    bool marker() const { return defaults->boolean(QString::fromLatin1(CloudSettingsMigrator::legacyMigrationMarkerKey)).value_or(false); }
    // Throws, and so fails the test, when no profile is stored or the stored bytes do not decode.
    PortableSettingsProfile written() const { return PortableSettingsProfile::decoded(kvs->bytes.at(kProfile)).value(); }
    static QString key(const char* k) { return QString::fromLatin1(k); }

    test::ManualScheduler scheduler;
    std::shared_ptr<MemoryKeyValueStore> kvs = std::make_shared<MemoryKeyValueStore>();
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    PortableSettingsProfile base;
};

TEST_F(LegacyImport, RunsOnceAndOnlyWhenThereIsSomethingToImport)
{
    // Nothing there: not pending, and no marker, so later pulls look again.
    EXPECT_FALSE(migrator().isPending());
    // Run although isPending() was false, because the marker must not be set by a run that found
    // nothing: a legacy value may still arrive from the store later.
    migrator().migrateIfNeeded(base);
    EXPECT_FALSE(marker());
    EXPECT_EQ(kvs->sets, 0);

    // A profile already there: the marker is set, nothing is written.
    kvs->arrays[key(CloudSettingsMigrator::whitelistKey)] = Json::array({"x"});
    // Legacy data and a portable profile are now both present. The profile takes precedence, and
    // the set count staying at zero shows it was not overwritten by the import.
    kvs->bytes[kProfile] = base.encoded();
    EXPECT_FALSE(migrator().isPending());
    migrator().migrateIfNeeded(base);
    EXPECT_TRUE(marker());
    EXPECT_EQ(kvs->sets, 0);

    // With the marker set nothing is read or synchronized.
    kvs->bytes.erase(kProfile);
    // The profile is gone and the legacy whitelist is still there, a state that would be imported
    // if the marker did not prevent it. Both counters restart here so that earlier calls do not
    // hide a new read.
    kvs->reads = kvs->synchronizeCalls = 0;
    migrator().migrateIfNeeded(base);
    EXPECT_FALSE(migrator().isPending());
    EXPECT_EQ(kvs->reads, 0);
    EXPECT_EQ(kvs->synchronizeCalls, 0);
}

TEST_F(LegacyImport, AnUnreachableStoreOrAFailedWriteLeavesTheImportForTheNextPull)
{
    test::LogCapture logs;
    kvs->arrays[key(CloudSettingsMigrator::whitelistKey)] = Json::array({"x"});
    // Three attempts follow on the same legacy data: one stopped at synchronize, one stopped at
    // the write, one that succeeds. The marker may appear after the third alone, or the legacy
    // settings would be lost for good.
    kvs->synchronizes = false;
    migrator().migrateIfNeeded(base);
    kvs->synchronizes = true;
    kvs->keepsWrites = false;
    migrator().migrateIfNeeded(base);
    EXPECT_FALSE(marker());
    EXPECT_EQ(logs.messages(QStringLiteral("CloudSettingsMigrator")),
              QStringList({QStringLiteral("legacy migration deferred because KVS synchronize failed."),
                           QStringLiteral("legacy migration deferred because the portable profile could not be written.")}));

    kvs->keepsWrites = true;
    migrator().migrateIfNeeded(base);
    EXPECT_TRUE(marker());
    EXPECT_TRUE(logs.contains(QStringLiteral("migrated the legacy synced settings into the portable profile.")));
    EXPECT_TRUE(kvs->arrays.count(key(CloudSettingsMigrator::whitelistKey))) << "the legacy keys stay";
    const auto profile = written();
    // The import claims no edit by any device: counter 0, no device and no field or item
    // revisions. Its date, taken from the clock at the time of the import, is then what a merge
    // can go by.
    EXPECT_EQ(profile.revision, 0u);
    EXPECT_TRUE(profile.deviceID.isEmpty());
    EXPECT_TRUE(profile.fieldRevisions.empty() && profile.itemRevisions.empty());
    EXPECT_EQ(profile.updatedAt, scheduler.wallNow());
}

TEST_F(LegacyImport, EachPartComesWholeFromItsKeyOrFromTheBase)
{
    // Empties both maps before each case, so every result comes from the one key just placed. It
    // calls the building step directly, so no profile is written and no marker is set between
    // cases.
    const auto build = [&](auto&& place) {
        kvs->bytes.clear();
        kvs->arrays.clear();
        place();
        return migrator().buildMigratedProfile(base).value();
    };
    {
        const auto p = build([&] { kvs->arrays[key(CloudSettingsMigrator::whitelistKey)] = Json::array({"a.one", "a.two"}); });
        EXPECT_EQ(p.whitelist, (std::vector<QString>{QStringLiteral("a.one"), QStringLiteral("a.two")}));
        EXPECT_EQ(p.blacklist, base.blacklist);
        EXPECT_EQ(p.preferences, base.preferences);
        EXPECT_EQ(p.scenes, base.scenes);
    }
    // One element of the wrong type rejects the list as a whole. The "a" beside the number is not
    // kept, since a half-read list would look like a deliberate removal of the rest.
    EXPECT_EQ(build([&] { kvs->arrays[key(CloudSettingsMigrator::whitelistKey)] = Json::array({"a", 3}); }).whitelist, base.whitelist)
        << "an array with a number";
    EXPECT_TRUE(build([&] { kvs->arrays[key(CloudSettingsMigrator::whitelistKey)] = Json::array(); }).whitelist.empty())
        << "an empty array empties the list";
    {
        // Bytes where an array belongs: the key counts as legacy data, the base's list is used.
        const auto p = build([&] { kvs->bytes[key(CloudSettingsMigrator::blacklistKey)] = QByteArray("[\"b\"]"); });
        EXPECT_EQ(p.blacklist, base.blacklist);
    }
    EXPECT_EQ(build([&] { kvs->bytes[key(CloudSettingsMigrator::rulesKey)] = QByteArray("{\"x\": 1}"); }).appRules, base.appRules)
        << "rules that do not decode";
    {
        PortableSettingsProfile::Preferences legacyDefaults;
        legacyDefaults.enableAutoQuit = false;
        legacyDefaults.quitTimeout = 30.0;
        legacyDefaults.enableInstantTask = false;
        legacyDefaults.instantTaskThreshold = 10.0;
        legacyDefaults.enableSmartGuards = false;
        legacyDefaults.enableFullScreenVideoLock = true;
        legacyDefaults.enableFocusIntegration = false;
        legacyDefaults.showUsageTips = true;
        // Sets the base apart from the legacy defaults. If the two were equal, the next check
        // could not tell which of them the empty object was filled from. The change stays in place
        // for the checks below.
        base.preferences.advancedMode = true;
        EXPECT_EQ(build([&] { kvs->bytes[key(CloudSettingsMigrator::preferencesKey)] = QByteArray("{}"); }).preferences, legacyDefaults)
            << "an empty object takes the legacy defaults, not the base's";
        EXPECT_EQ(build([&] { kvs->bytes[key(CloudSettingsMigrator::preferencesKey)] = QByteArray("{\"enableAutoQuit\": \"yes\"}"); }).preferences,
                  base.preferences)
            << "a wrong type makes the whole object unreadable";
        const auto p = build([&] {
            // Not every bad value rejects the object. Here an old policy name is mapped and a
            // number for the language falls back to the system language, whereas the string given
            // for enableAutoQuit above made the whole object unreadable.
            kvs->bytes[key(CloudSettingsMigrator::preferencesKey)] = QByteArray("{\"defaultAppPolicy\": \"Greylist\", \"appLanguage\": 7, \"advancedMode\": true}");
        });
        EXPECT_EQ(p.preferences.defaultAppPolicy, DefaultAppPolicy::checkAndQuit);
        EXPECT_EQ(p.preferences.appLanguage, AppLanguage::system);
        EXPECT_TRUE(p.preferences.advancedMode) << "the other keys still decode";
    }
    EXPECT_EQ(migrator().buildMigratedProfile(std::nullopt).value().scenes, SceneConfig::defaultScenes()) << "without a base";
}

// ---- the sync manager ----

// Live settings and scenes over an in-memory defaults domain, the shared manager over an in-memory
// store, backups recorded. Settings saves reach the manager through the installed hooks.
class CloudSync : public ::testing::Test {
protected:
    CloudSync()
    {
        // Order matters here. The scene manager takes no defaults argument and reads the standard
        // domain when it is built, so the in-memory domain has to be in place first; otherwise
        // scenes would come from somewhere else than the settings.
        UserDefaults::resetSharedInstances();
        UserDefaults::setStandard(defaults);
        settings->attach(defaults);
        scenes = std::make_unique<SceneConfigManager>();
        manager.markerDefaults = defaults;
        // Records the reason and the whitelist as it stands at the moment of the call. Comparing
        // that copy with the settings afterwards shows whether the backup was taken before or
        // after a remote change was applied.
        manager.createBackup = [this](const UserSettings&, const QString& reason) {
            backups << reason;
            whitelistAtBackup = settings->whitelist.get();
        };
        manager.useStore(kvs);
    }
    ~CloudSync() override
    {
        // The manager is shared by the whole process and holds on to this fixture's settings,
        // scenes and store. It is stopped before those members are destroyed, and then its public
        // state is put back so the next test starts from nothing synced.
        manager.stop();
        manager.isSyncEnabled = false;
        manager.lastSyncTime = std::nullopt;
        manager.lastConflictKeys.clear();
        manager.markerDefaults = nullptr;
        // Replaces the recording callback, which captured this fixture and would be left pointing
        // at a destroyed object.
        manager.createBackup = [](const UserSettings& s, const QString& reason) { SettingsBackupManager::shared().createBackup(s, reason); };
        manager.useStore(nullptr);
        UserDefaults::resetSharedInstances();
    }

    // As at start-up with sync on: the pull runs in this call.
    void start()
    {
        settings->enableCloudSync = true;
        // The scenes are handed over as a bare pointer that the fixture still owns. A test that
        // replaces them while the manager is running has to call stop() first and start() again
        // with the new object.
        manager.start(settings, scenes.get());
    }
    // And the switch's own save and task have run.
    void startSyncing()
    {
        start();
        // One second is longer than the debounce of a settings save, so the save caused by the
        // switch is over and later set counts belong to the test's own changes.
        scheduler.advance(1);
    }
    PortableSettingsProfile remoteProfile() const { return PortableSettingsProfile::decoded(kvs->bytes.at(kProfile)).value(); }
    // A profile as another device writes it: tracked, one field revision.
    PortableSettingsProfile otherDevice(std::vector<QString> whitelist, std::uint64_t counter = 5) const
    {
        // Preferences and scenes are copied from this device so that they do not differ in the
        // merge. The whitelist alone gets a field revision, which marks it as the other device's
        // edit.
        auto p = profileWith(std::move(whitelist), utcDate(2025, 3, 1));
        p.preferences = PortableSettingsProfile::capture(*settings, {}, Date::distantPast()).preferences;
        p.scenes = scenes->scenes.get();
        p.revision = counter;
        p.deviceID = QStringLiteral("OTHER");
        p.fieldRevisions[QStringLiteral("whitelist")] = {counter, QStringLiteral("OTHER")};
        return p;
    }

    // Declared first, so it exists before the settings and scenes are built and is destroyed after
    // them.
    test::ManualScheduler scheduler;
    std::shared_ptr<UserDefaults> defaults = std::make_shared<UserDefaults>();
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    std::unique_ptr<SceneConfigManager> scenes;
    std::shared_ptr<MemoryKeyValueStore> kvs = std::make_shared<MemoryKeyValueStore>();
    // A reference to the shared object, not a fresh one: what a test sets on it stays until the
    // destructor resets it.
    CloudSyncManager& manager = CloudSyncManager::shared();
    QStringList backups;
    std::vector<QString> whitelistAtBackup;
};

TEST_F(CloudSync, AFirstPullIntoAnEmptyStoreUploadsTheLocalProfile)
{
    // Changed without a save, and start() moves no time forward, so no edit has been dated yet.
    // That is why the upload below carries the distant past as its date.
    settings->whitelist = {QStringLiteral("local.app")};
    start();
    ASSERT_TRUE(kvs->bytes.count(kProfile));
    const auto uploaded = remoteProfile();
    EXPECT_EQ(uploaded.whitelist, settings->whitelist.get());
    EXPECT_EQ(uploaded.updatedAt, Date::distantPast()) << "never changed here: the distant past";
    EXPECT_EQ(settings->portableProfileUpdatedAt.get(), Date::distantPast()) << "adopted from the upload";
    EXPECT_EQ(manager.lastKnownProfile(), uploaded);
    EXPECT_EQ(manager.lastSyncTime.get(), scheduler.wallNow());
    EXPECT_TRUE(backups.isEmpty());
}

TEST_F(CloudSync, AProfileOfANewerSchemaIsLeftAloneAndStopsUploads)
{
    test::LogCapture logs;
    const QByteArray newer = rawProfile(profileWith({QStringLiteral("future")}, utcDate(2025, 1, 1), 2));
    kvs->bytes[kProfile] = newer;
    startSyncing();
    // A sync time is recorded although the profile was ignored, since the store could be reached
    // and read. When synchronize fails the time stays empty, as the test of the unreachable store
    // shows.
    EXPECT_TRUE(manager.lastSyncTime.get());
    EXPECT_EQ(manager.problem.get(), CloudSyncManager::Problem::unsupportedRemote);
    // The pull has been tried; now an upload after a save and an external change follow. Each of
    // the three paths must leave the newer bytes as they are, or this device would destroy
    // settings it cannot read.
    settings->blacklist = {QStringLiteral("later.change")};
    settings->save();
    scheduler.advance(1);
    manager.didChangeExternally(std::nullopt);
    EXPECT_EQ(kvs->sets, 0);
    EXPECT_EQ(kvs->bytes[kProfile], newer);
    EXPECT_TRUE(backups.isEmpty());
    EXPECT_EQ(settings->whitelist.get(), UserSettings::defaultWhitelist()) << "nothing applied";
    const QStringList lines = logs.messages(QStringLiteral("CloudSync"));
    EXPECT_TRUE(lines.contains(QStringLiteral("initial cloud pull ignored an unsupported portable profile")));
    EXPECT_TRUE(lines.contains(QStringLiteral("portable profile upload deferred because the remote payload is unsupported")));
    EXPECT_TRUE(lines.contains(QStringLiteral("external portable profile change ignored because payload is missing or unsupported.")));
}

TEST_F(CloudSync, BetweenUntrackedProfilesTheLaterOneWinsAndATieGoesToTheRemote)
{
    struct Case {
        const char* name;
        std::optional<Date> localDate;
        Date remoteDate;
        bool remoteWins;
    };
    // A local profile without a date loses even to one from 1990, so a device whose settings were
    // never edited takes over what it finds. With equal dates the remote is preferred.
    const Case cases[] = {
        {"remote later", utcDate(2025, 1, 1), utcDate(2025, 2, 1), true},
        {"equal", utcDate(2025, 1, 1), utcDate(2025, 1, 1), true},
        {"local later", utcDate(2025, 3, 1), utcDate(2025, 2, 1), false},
        {"local never dated", std::nullopt, utcDate(1990, 1, 1), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings->enableCloudSync = true;
        // Lets saves left over from the previous case run now, before the local state is planted,
        // so they cannot stamp or date it afterwards.
        scheduler.advance(1);
        settings->whitelist = {QStringLiteral("local.app")};
        settings->portableProfileUpdatedAt = c.localDate;
        // Clears the revision, its field and item entries and the last snapshot. With any of them
        // left from the previous case the profile would count as tracked, and the dates would no
        // longer decide alone.
        settings->portableProfileRevision = 0;
        settings->portableProfileFieldRevisions.clear();
        settings->portableProfileItemRevisions.clear();
        settings->portableProfileLocalSnapshotData.reset();
        auto remote = profileWith({QStringLiteral("remote.app")}, c.remoteDate);
        remote.preferences = PortableSettingsProfile::capture(*settings, {}, Date::distantPast()).preferences;
        remote.scenes = scenes->scenes.get();
        kvs->bytes[kProfile] = remote.encoded();
        backups.clear();
        manager.start(settings, scenes.get());
        // Whoever wins, settings and store must end with the same whitelist. A backup is expected
        // just where the remote wins, because that is when local settings get replaced.
        EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QString::fromLatin1(c.remoteWins ? "remote.app" : "local.app")});
        EXPECT_EQ(remoteProfile().whitelist, settings->whitelist.get());
        EXPECT_EQ(backups.size(), c.remoteWins ? 1 : 0);
    }
}

TEST_F(CloudSync, AnEqualRemoteProfileIsNeitherAppliedNorWritten)
{
    // Dated with the distant past, the date an unchanged device gives its own profile, as the
    // first-pull test shows. The stored copy therefore matches the local one in its date as well
    // as its content.
    const auto local = PortableSettingsProfile::capture(*settings, scenes->scenes.get(), Date::distantPast());
    kvs->bytes[kProfile] = local.encoded();
    start();
    EXPECT_EQ(kvs->sets, 0);
    EXPECT_TRUE(backups.isEmpty());
    EXPECT_EQ(manager.lastKnownProfile(), local);
    EXPECT_TRUE(manager.lastSyncTime.get());
}

TEST_F(CloudSync, ARemoteChangeIsBackedUpThenAppliedWithItsScenesAndTheApplyUploadsNothing)
{
    startSyncing();
    const int setsBefore = kvs->sets;
    const std::vector<QString> before = settings->whitelist.get();
    auto remote = otherDevice({QStringLiteral("from.other")});
    remote.scenes = {SceneConfig::make(QUuid::fromString(QStringLiteral("22222222-2222-4222-8222-222222222222")), QStringLiteral("Remote"),
                                       QStringLiteral("moon"), QStringLiteral("blue"), true)};
    remote.fieldRevisions[PortableSettingsProfile::sceneFieldKey(remote.scenes[0].id)] = {5, QStringLiteral("OTHER")};
    // The scenes of this device are named as deleted, not merely left out of the list. An item
    // revision is what tells a deletion from a scene the other device has not heard of.
    for (const auto& scene : scenes->scenes.get())
        remote.itemRevisions[PortableSettingsProfile::sceneItemKey(scene.id)] = {5, QStringLiteral("OTHER"), true};
    remote.itemRevisions[PortableSettingsProfile::sceneItemKey(remote.scenes[0].id)] = {5, QStringLiteral("OTHER"), false};
    kvs->bytes[kProfile] = remote.encoded();

    // The change is applied inside this call: the checks that follow move no time forward.
    manager.didChangeExternally(QStringList{kProfile});
    EXPECT_EQ(backups, QStringList{QStringLiteral("BeforeCloudSyncDown")});
    EXPECT_EQ(whitelistAtBackup, before) << "the backup holds the settings before the change";
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("from.other")});
    EXPECT_EQ(scenes->scenes.get(), remote.scenes);
    EXPECT_FALSE(manager.isSyncingDown());
    // The merged profile may differ from the bytes the other device wrote, so one write back is
    // allowed. A second would mean that applying the change had been taken for a local edit.
    EXPECT_LE(kvs->sets, setsBefore + 1) << "at most the merge result, once";
    // The scene save during the apply went to the manager and returned at once; the apply's own
    // settings write starts no upload either.
    const int afterApply = kvs->sets;
    scheduler.advance(1);
    EXPECT_EQ(kvs->sets, afterApply);
    EXPECT_EQ(manager.lastKnownProfile()->whitelist, std::vector<QString>{QStringLiteral("from.other")});
}

TEST_F(CloudSync, ExternalChangesCountOnlyForTheProfileKeyAndOnlyWhileOn)
{
    startSyncing();
    kvs->bytes[kProfile] = otherDevice({QStringLiteral("from.other")}).encoded();
    // The store already holds the other device's profile here. The call is ignored because the
    // list of changed keys does not name the profile key.
    manager.didChangeExternally(QStringList{QStringLiteral("some.other.key")});
    EXPECT_NE(settings->whitelist.get(), std::vector<QString>{QStringLiteral("from.other")});
    manager.setSyncEnabled(false);
    manager.didChangeExternally(std::nullopt);
    EXPECT_NE(settings->whitelist.get(), std::vector<QString>{QStringLiteral("from.other")});
    EXPECT_TRUE(manager.lastKnownProfile()) << "switching off forgets nothing";
    // Set directly instead of through setSyncEnabled(), which would pull at once. The change must
    // be brought in by the external notice on the next line, or that call would go untested.
    manager.isSyncEnabled = true;
    manager.didChangeExternally(std::nullopt);
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("from.other")}) << "no list: every key";
}

TEST_F(CloudSync, LocalSavesAndSceneSavesUploadAfterTheDebounce)
{
    startSyncing();
    const int after = kvs->sets;
    settings->blacklist = {QStringLiteral("new.black")};
    settings->save();
    // A tenth of a second is still within the debounce of a settings save; the further second
    // below passes it.
    scheduler.advance(0.1);
    EXPECT_EQ(kvs->sets, after) << "not before the debounced write";
    scheduler.advance(1);
    EXPECT_EQ(remoteProfile().blacklist, std::vector<QString>{QStringLiteral("new.black")});
    EXPECT_TRUE(remoteProfile().fieldRevisions.count(QStringLiteral("blacklist")));

    const QUuid id = scenes->addCustomScene(QStringLiteral("Writing"), QStringLiteral("moon"), QStringLiteral("blue"));
    // Scene saves do not wait as settings saves do: the remote profile is read straight after this
    // call, with no time moved forward, and must already contain the scene.
    scenes->save();
    const auto remote = remoteProfile();
    ASSERT_TRUE(std::any_of(remote.scenes.begin(), remote.scenes.end(), [&](const SceneConfig& s) { return s.id == id; }));
    EXPECT_TRUE(remote.itemRevisions.count(PortableSettingsProfile::sceneItemKey(id))) << "the new scene carries its revision";

    // Off: saves upload nothing.
    settings->enableCloudSync = false;
    // The switch is turned off through the settings, and the manager learns of it once the delayed
    // work has run. The set count is taken after that, so an upload still under way is not blamed
    // on the later saves.
    scheduler.advance(1);
    const int offSets = kvs->sets;
    settings->blacklist = {QStringLiteral("while.off")};
    settings->save();
    scenes->save();
    scheduler.advance(1);
    EXPECT_EQ(kvs->sets, offSets);
    EXPECT_FALSE(manager.isSyncEnabled.get());
}

TEST_F(CloudSync, ConflictsAreLoggedInTextOrderAndSwitchingOnAgainPullsAgain)
{
    test::LogCapture logs;
    startSyncing();
    settings->whitelist = {QStringLiteral("mine.white")};
    settings->blacklist = {QStringLiteral("mine.black")};
    // This save is still waiting in its debounce when the other device's profile lands in the
    // store below. The delayed upload then finds both lists changed on both sides, which is what
    // makes them conflicts.
    settings->save();
    auto remote = otherDevice({QStringLiteral("their.white")}, 50);
    remote.blacklist = {QStringLiteral("their.black")};
    remote.fieldRevisions[QStringLiteral("blacklist")] = {50, QStringLiteral("OTHER")};
    kvs->bytes[kProfile] = remote.encoded();
    scheduler.advance(1);
    EXPECT_TRUE(logs.contains(QStringLiteral("portable profile conflicts resolved deterministically: blacklist, whitelist")));
    EXPECT_EQ(manager.lastConflictKeys, (std::set<QString>{QStringLiteral("blacklist"), QStringLiteral("whitelist")}));

    logs.clear();
    // Sync is already on, yet both calls count. Each one logs the pull message, so switching on
    // again works as a way to ask for a fresh pull.
    manager.setSyncEnabled(true);
    manager.setSyncEnabled(true);
    EXPECT_EQ(logs.messages(QStringLiteral("CloudSync")).count(QStringLiteral("cloud sync enabled. pulling portable profile before any upload.")), 2);
}

TEST_F(CloudSync, AnUnreachableStoreDefersEveryStepAndSaysSo)
{
    test::LogCapture logs;
    kvs->synchronizes = false;
    startSyncing();
    settings->save();
    scheduler.advance(1);
    EXPECT_EQ(kvs->sets, 0);
    // Nothing was read or written, so no sync time may be shown, even though a pull and an upload
    // were both attempted.
    EXPECT_FALSE(manager.lastSyncTime.get());
    EXPECT_EQ(manager.problem.get(), CloudSyncManager::Problem::folderUnavailable);
    EXPECT_TRUE(logs.contains(QStringLiteral("initial cloud pull deferred because KVS synchronize failed")));

    // From here the store can be reached but refuses writes. The reported problem has to move from
    // the unavailable folder to the failed write, and the sync time still has to stay empty.
    kvs->synchronizes = true;
    kvs->keepsWrites = false;
    settings->blacklist = {QStringLiteral("x")};
    settings->save();
    scheduler.advance(1);
    EXPECT_TRUE(logs.contains(QStringLiteral("cloud upload failed while writing the portable profile")));
    EXPECT_EQ(manager.problem.get(), CloudSyncManager::Problem::writeFailed);
    EXPECT_FALSE(manager.lastSyncTime.get());
}

TEST_F(CloudSync, APendingLegacyImportIsBackedUpAndPulledIn)
{
    kvs->arrays[QString::fromLatin1(CloudSettingsMigrator::whitelistKey)] = Json::array({"legacy.white"});
    settings->whitelist = {QStringLiteral("local.white")};
    startSyncing();
    // Checks the first reason and not the whole list, since applying the imported profile to the
    // settings can add a backup of its own.
    EXPECT_EQ(backups.first(), QStringLiteral("BeforeCloudMigration"));
    EXPECT_EQ(settings->whitelist.get(), std::vector<QString>{QStringLiteral("legacy.white")}) << "the import's later date wins";
    EXPECT_TRUE(defaults->boolean(QString::fromLatin1(CloudSettingsMigrator::legacyMigrationMarkerKey)).value_or(false));
}

// A full disk fails the write; once there is room again the change goes out by itself, without
// waiting for the next one.
TEST_F(CloudSync, AFailedWriteIsTriedAgainUntilItSucceeds)
{
    startSyncing();
    // Switched off after the first sync went through, so the store holds an older profile that the
    // checks below can decode and compare with.
    kvs->keepsWrites = false;
    settings->blacklist = {QStringLiteral("written.later")};
    settings->save();
    scheduler.advance(1);
    ASSERT_EQ(manager.problem.get(), CloudSyncManager::Problem::writeFailed);
    const int failedSets = kvs->sets;
    // Three times the longest delay leaves room for several attempts even when the delays have
    // grown to their limit. The bounds allow 3 to 11 further sets: fewer would mean giving up,
    // more would mean the delay does not grow.
    scheduler.advance(CloudSyncManager::kLongestUploadRetrySeconds * 3);
    EXPECT_GT(kvs->sets, failedSets + 2) << "tried again meanwhile";
    EXPECT_LT(kvs->sets, failedSets + 12) << "backing off, not spinning";
    EXPECT_NE(remoteProfile().blacklist, settings->blacklist.get());

    kvs->keepsWrites = true;
    // No retry waits longer than this, so one such span is enough for the next attempt to come,
    // without a new save to trigger it.
    scheduler.advance(CloudSyncManager::kLongestUploadRetrySeconds);
    EXPECT_EQ(remoteProfile().blacklist, std::vector<QString>{QStringLiteral("written.later")});
    EXPECT_EQ(manager.problem.get(), CloudSyncManager::Problem::none);
    const int settled = kvs->sets;
    scheduler.advance(CloudSyncManager::kLongestUploadRetrySeconds * 3);
    EXPECT_EQ(kvs->sets, settled) << "no retries once written";
}

// A scene deleted here travels as deleted: its revision never says "live" for a scene this device
// no longer holds, so no later merge can take it for one.
TEST_F(CloudSync, ADeletedSceneTravelsAsATombstone)
{
    startSyncing();
    const QUuid id = scenes->addCustomScene(QStringLiteral("Short-lived"), QStringLiteral("moon"), QStringLiteral("blue"));
    // at() throws if the scene has no revision, so this also checks that adding a scene stamps and
    // uploads it without a separate save or a wait.
    ASSERT_FALSE(remoteProfile().itemRevisions.at(PortableSettingsProfile::sceneItemKey(id)).isDeleted);
    scenes->deleteScene(id);
    // The scene leaves the list while its item revision stays behind, marked as deleted. The same
    // mark is checked in the local scene store, which has to remember the deletion across a
    // restart.
    const auto remote = remoteProfile();
    EXPECT_TRUE(std::none_of(remote.scenes.begin(), remote.scenes.end(), [&](const SceneConfig& s) { return s.id == id; }));
    EXPECT_TRUE(remote.itemRevisions.at(PortableSettingsProfile::sceneItemKey(id)).isDeleted);
    EXPECT_TRUE(scenes->stamps().at(uuidString(id)).revision.isDeleted);
}

// The process ended after its scenes took in another device's edit but before the settings did.
// The scene store holds the edit with its revision, so at the next start it is no edit made here:
// stamping it again would let it win over the other device's next edit.
TEST_F(CloudSync, AReceivedSceneNotYetInTheSettingsIsNotStampedAgainAtTheNextStart)
{
    const QUuid id = scenes->addCustomScene(QStringLiteral("Desk"), QStringLiteral("moon"), QStringLiteral("blue"));
    startSyncing();
    // Stopped before the scenes are replaced, as the manager still points at the old object, and
    // so that the changes below reach the store without it reacting.
    manager.stop();

    auto remote = remoteProfile();
    const QString key = PortableSettingsProfile::sceneItemKey(id);
    // A stamp made at the next start would be no lower than wallStamp(). A value 1000 below it can
    // therefore be told from such a stamp, while still being a recent edit.
    remote.revision = portableRevisions::wallStamp() - 1000;
    remote.itemRevisions[key] = {remote.revision, QStringLiteral("OTHER"), false};
    for (auto& scene : remote.scenes)
        if (scene.id == id)
            scene.name = QStringLiteral("Renamed there");
    kvs->bytes[kProfile] = rawProfile(remote);
    // What the pull had written before the process ended: the scenes, and not the settings.
    scenes->adoptScenes(remote.scenes, remote.itemRevisions);
    // Builds the scenes again from the defaults, as a new process would. The edit and its revision
    // have to come from what adoptScenes() wrote.
    scenes = std::make_unique<SceneConfigManager>();

    manager.start(settings, scenes.get());
    scheduler.advance(1);
    const PortableSettingsProfile::ItemRevision theirs{remote.revision, QStringLiteral("OTHER"), false};
    // Both places must still name the other device with its own counter. A stamp from this device
    // in either one would mean the received name had been taken for a local edit.
    EXPECT_EQ(scenes->stamps().at(uuidString(id)).revision, theirs);
    EXPECT_EQ(remoteProfile().itemRevisions.at(key), theirs);
    const auto there = remoteProfile().scenes;
    const auto renamed = std::find_if(there.begin(), there.end(), [&](const SceneConfig& s) { return s.id == id; });
    ASSERT_NE(renamed, there.end());
    EXPECT_EQ(renamed->name, QStringLiteral("Renamed there"));
}

// A scene edit's revision is written with the scenes, in the same write. After a restart the
// device still knows the deletion it made, so another program's restore of the deleted scene, made
// while Orvo was stopped, is stamped above the deletion and comes back everywhere.
TEST_F(CloudSync, ASceneDeletedBeforeQuittingThenRestoredMeanwhileComesBack)
{
    startSyncing();
    const QUuid id = scenes->addCustomScene(QStringLiteral("Desk"), QStringLiteral("moon"), QStringLiteral("blue"));
    // Copied before the deletion, while the scene can still be looked up. The same id must come
    // back, since the tombstone is kept under it.
    const SceneConfig restored = *scenes->sceneWithId(id);
    scenes->deleteScene(id);
    const QString key = PortableSettingsProfile::sceneItemKey(id);
    const auto tombstone = remoteProfile().itemRevisions.at(key);
    ASSERT_TRUE(tombstone.isDeleted);
    // Writes the settings out at once instead of waiting for the debounce; the object loaded below
    // reads them from the defaults.
    settings->flushForTermination();
    manager.stop();

    // As a new process: the settings and the scenes as they were written.
    std::shared_ptr<UserSettings> reloaded = UserSettings::load(defaults);
    scenes = std::make_unique<SceneConfigManager>();
    ASSERT_TRUE(scenes->stamps().count(uuidString(id)));
    EXPECT_EQ(scenes->stamps().at(uuidString(id)).revision, tombstone);
    // Another program puts the scene back into the store.
    scenes->scenes.modify([&](std::vector<SceneConfig>& list) { list.push_back(restored); });
    scenes->save();
    scheduler.advance(5);

    manager.start(reloaded, scenes.get());
    scheduler.advance(1);
    const auto remote = remoteProfile();
    EXPECT_TRUE(std::any_of(remote.scenes.begin(), remote.scenes.end(), [&](const SceneConfig& s) { return s.id == id; }));
    EXPECT_FALSE(remote.itemRevisions.at(key).isDeleted);
    // The counter has to exceed the tombstone's, not just lose the deleted mark: other devices
    // hold the deletion under its old counter, and a lower or equal one would not replace it
    // there.
    EXPECT_GT(remote.itemRevisions.at(key).counter, tombstone.counter);
    EXPECT_TRUE(scenes->sceneWithId(id).has_value());
}

// A merged list comes out sorted; a device keeps its own order of the same members. That order is
// no edit of its own: neither the next save, the settings' side effects nor a restart stamps or
// uploads it again.
TEST_F(CloudSync, AListHeldInItsOwnOrderIsAgreedOnceAndNeverStampedAgain)
{
    settings->whitelist = {QStringLiteral("z.app")};
    startSyncing();
    settings->whitelist = {QStringLiteral("z.app"), QStringLiteral("a.app")};
    settings->save();
    scheduler.advance(1);
    ASSERT_EQ(remoteProfile().whitelist, (std::vector<QString>{QStringLiteral("a.app"), QStringLiteral("z.app")})) << "the member travels, sorted";
    // The whitelist is z, a on this device and a, z in the store. Comparing the two as plain
    // sequences would see a difference at every save and upload without end.
    const std::vector<QString> held{QStringLiteral("z.app"), QStringLiteral("a.app")};
    EXPECT_EQ(settings->whitelist.get(), held) << "the device keeps its own order";

    const auto revision = settings->portableProfileRevision;
    int sets = kvs->sets;
    // A full minute, far beyond the debounce, so that delayed side effects of the settings have
    // run before the save is tried.
    scheduler.advance(60);
    settings->save();
    scheduler.advance(1);
    EXPECT_EQ(kvs->sets, sets) << "a save of the same content uploads nothing";
    // As a new process: nothing agreed in memory, the pull runs again. It may write the lists in
    // this device's order (same members, same revisions), once.
    manager.stop();
    manager.useStore(kvs);
    manager.start(settings, scenes.get());
    scheduler.advance(1);
    EXPECT_EQ(settings->portableProfileRevision, revision) << "nothing was stamped again";
    // Counted anew because the pull after the restart may have written the lists once in this
    // device's order. From here on the number must stand still.
    sets = kvs->sets;
    settings->save();
    scheduler.advance(60);
    EXPECT_EQ(kvs->sets, sets) << "nothing more is uploaded after the restart";
    EXPECT_EQ(settings->whitelist.get(), held);
}

// The scenes of a store written by an earlier version, whose revisions the settings kept: each
// scene still as last agreed keeps its revision, one changed or removed since is stamped as this
// device's change, as is one the user made that was never synced; a start scene as made up is not
// known here, and the settings forget the scenes' keys. A store found without revisions after that
// lost them.
TEST_F(CloudSync, ScenesOfAnEarlierVersionKeepTheirRevisions)
{
    // Random ids keep these scenes apart from one another and from the start scenes, so each stamp
    // checked below belongs to one case.
    const auto make = [](const char* name) { return SceneConfig::make(QUuid::createUuid(), QString::fromLatin1(name), QStringLiteral("moon"), QStringLiteral("blue"), true); };
    const SceneConfig agreed = make("Agreed");
    SceneConfig changed = make("Changed");
    const SceneConfig neverSynced = make("Never synced");
    const SceneConfig startScene = SceneConfig::defaultScenes().front();
    const QUuid removed = QUuid::createUuid();
    const QUuid deletedBefore = QUuid::createUuid();
    const QString other = QStringLiteral("OTHER");
    auto key = [](const QUuid& id) { return QStringLiteral("scenes:") + uuidString(id); };
    // The counters 100 to 103 all differ, so a revision that is kept can be recognised by its
    // number. The scene never synced and the start scene have no entry here on purpose.
    settings->portableProfileItemRevisions = {{key(agreed.id), {100, other, false}},
                                              {key(changed.id), {101, other, false}},
                                              {key(deletedBefore), {102, other, true}},
                                              {key(removed), {103, other, false}}};
    settings->portableProfileFieldRevisions = {{QStringLiteral("scenes.") + uuidString(agreed.id), {100, other}},
                                               {QStringLiteral("whitelist"), {99, other}}};
    // Digests of the scenes as last agreed. A scene whose content still gives the same digest is
    // unchanged; the removed one has an entry here but is not in the scene list, which shows it
    // was deleted since.
    Json known = Json::object();
    known[uuidString(agreed.id).toStdString()] = agreed.contentDigest().toStdString();
    known[uuidString(changed.id).toStdString()] = changed.contentDigest().toStdString();
    known[uuidString(removed).toStdString()] = "0123456789abcdef0123456789abcdef";
    defaults->setData(QString::fromLatin1(CloudSyncManager::kKnownScenesKey), dumpJsonSortedKeys(known));
    // Renamed after its digest was taken above. The other way round the digest would match the new
    // name and the change would go unnoticed.
    changed.name = QStringLiteral("Changed since");
    defaults->setData(QString::fromLatin1(SceneConfigManager::scenesKey), dumpJson(encodeJson(std::vector<SceneConfig>{agreed, changed, neverSynced, startScene})));
    // Scenes stored without their revisions entry are what an earlier version leaves. The entry
    // has to be gone before the scene manager is built on the next line, as it reads the store
    // then.
    defaults->remove(QString::fromLatin1(SceneConfigManager::scenesRevisionsKey));
    scenes = std::make_unique<SceneConfigManager>();
    ASSERT_TRUE(scenes->hasUnmigratedStamps());

    manager.start(settings, scenes.get());
    const auto& stamps = scenes->stamps();
    const QString device = settings->portableProfileDeviceID;
    EXPECT_EQ(stamps.at(uuidString(agreed.id)).revision, (PortableSettingsProfile::ItemRevision{100, other, false}));
    // The changed scene gives up counter 101 from OTHER for a new stamp of this device. The
    // unchanged one above keeps 100, so a later edit made elsewhere can still win over it.
    EXPECT_EQ(stamps.at(uuidString(changed.id)).revision.deviceID, device);
    EXPECT_GE(stamps.at(uuidString(changed.id)).revision.counter, portableRevisions::wallStamp());
    EXPECT_EQ(stamps.at(uuidString(neverSynced.id)).revision.deviceID, device);
    EXPECT_GE(stamps.at(uuidString(neverSynced.id)).revision.counter, portableRevisions::wallStamp());
    // Counter 0 means no edit is claimed: a start scene is made up on each device, and a real
    // stamp would let this copy override one that was edited elsewhere.
    EXPECT_EQ(stamps.at(uuidString(startScene.id)).revision.counter, 0u);
    EXPECT_EQ(stamps.at(uuidString(deletedBefore)).revision, (PortableSettingsProfile::ItemRevision{102, other, true}));
    EXPECT_TRUE(stamps.at(uuidString(removed)).revision.isDeleted);
    EXPECT_EQ(stamps.at(uuidString(removed)).revision.deviceID, device);
    EXPECT_FALSE(scenes->hasUnmigratedStamps());
    for (const auto& [k, revision] : settings->portableProfileItemRevisions)
        EXPECT_FALSE(k.startsWith(QStringLiteral("scenes"))) << k.toStdString();
    // One of the two field revisions is left, that of the whitelist; the one for the agreed scene
    // has gone with the item keys.
    EXPECT_EQ(settings->portableProfileFieldRevisions.size(), 1u);
    EXPECT_FALSE(defaults->contains(QString::fromLatin1(CloudSyncManager::kKnownScenesKey)));
    // Kept with the scenes: a restart reads them back.
    EXPECT_EQ(SceneConfigManager().stamps(), stamps);

    // Found without them later (a damaged store's rewrite landed, this device's did not), even
    // after a start stopped before its sync began: lost, not an earlier version's, so nothing
    // dates its scenes here.
    manager.stop();
    defaults->remove(QString::fromLatin1(SceneConfigManager::scenesRevisionsKey));
    // Built and dropped at once without being given to the manager: this is the start that ended
    // before its sync began. The next object must still report the stamps as unmigrated.
    SceneConfigManager{};
    scenes = std::make_unique<SceneConfigManager>();
    ASSERT_TRUE(scenes->hasUnmigratedStamps());
    manager.start(settings, scenes.get());
    EXPECT_FALSE(scenes->hasUnmigratedStamps());
    // A stamp from the clock would make these scenes look newly edited here and override other
    // devices. With counter 0 the revisions held elsewhere can prevail.
    for (const auto& scene : scenes->scenesForSync())
        EXPECT_EQ(scenes->stamps().at(uuidString(scene.id)).revision.counter, 0u) << scene.name.toStdString();
}

