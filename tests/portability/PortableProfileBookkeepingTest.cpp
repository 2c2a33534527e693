/*
 * Checks the revision bookkeeping UserSettings keeps for its portable profile: which saves stamp a
 * field or an item, which leave the counters alone, and what loading, adopting and applying a
 * profile do to them. The fixture attaches a UserSettings to a store and saves once, so its tests
 * start from a stored snapshot and revision 0; a later save is compared with that snapshot, and
 * what differs is stamped. The two StampsAhead tests use no settings at all: they hand a fixed
 * clock and tables of stamps straight to functions in portableRevisions. Exact counters can be
 * expected because the clock stands still between an edit and its check.
 */
#include "settings/PortableSettingsProfile.h"

#include "support/ProfileGenerator.h"
#include "platform/UserDefaults.h"
#include "portability/SettingsBackupManager.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/UserSettings.h"
#include "support/ManualScheduler.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <optional>
#include <set>

using namespace orvo;

namespace {

using FR = PortableSettingsProfile::FieldRevision;
using IR = PortableSettingsProfile::ItemRevision;

// Holds one attached UserSettings, its store and a hand-driven clock. Tests edit through the
// public settings and then read the bookkeeping members directly; the helpers build the revisions
// expected from this device.
class PortableBookkeeping : public ::testing::Test {
protected:
    // The backup manager is in place before the first save, so that whatever a save asks of it
    // goes to the test data folder. The first save must come before any edit: it has nothing to
    // compare with, so an edit made ahead of it would end up in the baseline and never be stamped.
    // Moving the clock afterwards keeps delayed work from that save out of the test body.
    void SetUp() override
    {
        SettingsBackupManager::setShared(std::make_unique<SettingsBackupManager>(test::dataHome() + QStringLiteral("/Backups")));
        settings.attach(store);
        settings.save(); // the baseline
        scheduler.advance(1);
    }
    // The restoring switch and the shared manager are static and outlive the fixture. One test
    // leaves the switch on; if it stayed on, saves in the next test would record no revisions.
    void TearDown() override
    {
        SettingsBackupManager::setRestoring(false);
        SettingsBackupManager::setShared(nullptr);
    }

    // Both value() calls throw when there is nothing to return, so a missing or unreadable
    // snapshot fails the test instead of being compared as an empty profile.
    PortableSettingsProfile storedSnapshot() const
    {
        return PortableSettingsProfile::decoded(settings.portableProfileLocalSnapshotData.value()).value();
    }
    // The n-th stamp this device makes while its clock stands still: each is one past the last.
    static std::uint64_t stamp(int n) { return portableRevisions::wallStamp() + std::uint64_t(n - 1); }
    // Takes the device ID from the live settings, so comparing with it checks who made the stamp
    // as well as its counter.
    FR field(std::uint64_t counter) const { return {counter, settings.portableProfileDeviceID}; }
    // Sets the quit timeout; the stamp that change was given.
    std::uint64_t editQuitTimeout(double minutes)
    {
        settings.quitTimeout = minutes;
        settings.save();
        return settings.portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout")).counter;
    }
    static constexpr double kTwoDays = 2 * 24 * 3600.0;
    // An item revision also says whether the item was removed. A removed item keeps its entry with
    // deleted set, so tests expect such entries and not their absence.
    IR item(std::uint64_t counter, bool deleted) const { return {counter, settings.portableProfileDeviceID, deleted}; }

    // Declared first, so it is built before the store and the settings and destroyed after them.
    test::ManualScheduler scheduler;
    // Shared with the settings through attach(), and kept here so that a test can decode what was
    // really written.
    std::shared_ptr<UserDefaults> store = std::make_shared<UserDefaults>();
    UserSettings settings;
};

} // namespace

// With no earlier snapshot there is nothing to call a change, so the defaults are stored without a
// stamp. Otherwise a fresh device would claim to have edited every field.
TEST_F(PortableBookkeeping, FirstSaveRecordsTheBaselineOnly)
{
    ASSERT_TRUE(settings.portableProfileLocalSnapshotData);
    EXPECT_EQ(settings.portableProfileRevision, 0u);
    EXPECT_TRUE(settings.portableProfileFieldRevisions.empty());
    EXPECT_TRUE(settings.portableProfileItemRevisions.empty());
    // The date belongs to the last recorded change, not to the last save, so it is still empty
    // here.
    EXPECT_FALSE(settings.portableProfileUpdatedAt.get());
    EXPECT_EQ(storedSnapshot().whitelist, settings.whitelist.get());
}

TEST_F(PortableBookkeeping, PreferenceChangeRecordsOneRevision)
{
    settings.quitTimeout = 120.0;
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, stamp(1));
    // The whole map is compared, not just one key, which shows that no unchanged field was stamped
    // along with the edited one.
    EXPECT_EQ(settings.portableProfileFieldRevisions,
              (std::map<QString, FR>{{QStringLiteral("preferences.quitTimeout"), field(stamp(1))}}));
    EXPECT_EQ(settings.portableProfileUpdatedAt.get(), scheduler.wallNow());
    EXPECT_EQ(storedSnapshot().preferences.quitTimeout, 120.0);

    // Every save bumps on its own.
    settings.advancedMode = true;
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, stamp(2));
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("preferences.advancedMode")), field(stamp(2)));
    // The first save put 120 into the snapshot, so the second finds no difference in this field
    // and leaves its older stamp alone. The profile revision moves on to the newest stamp, while
    // each field keeps the stamp of its own last change.
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout")), field(stamp(1)));
}

// These two settings are not part of the portable profile. Saving them must leave the snapshot,
// the revision and the date as they were.
TEST_F(PortableBookkeeping, DeviceLocalChangeRecordsNothing)
{
    const auto snapshot = settings.portableProfileLocalSnapshotData;
    settings.hideDockIcon = !settings.hideDockIcon.get();
    settings.ramPressurePercent = 50.0;
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, 0u);
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, snapshot);
    EXPECT_FALSE(settings.portableProfileUpdatedAt.get());
}

// A list has one field key for the whole list and one item key for each member. toggleWhitelist
// saves by itself, so each call makes its own stamp: the first adds the app at stamp 1, the second
// removes it at stamp 2 and marks the item deleted.
TEST_F(PortableBookkeeping, ListEditsRecordFieldAndItemRevisions)
{
    const QString x = QStringLiteral("org.example.x");
    settings.toggleWhitelist(x);
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("whitelist")), field(stamp(1)));
    EXPECT_EQ(settings.portableProfileItemRevisions.at(QStringLiteral("whitelist:org.example.x")), item(stamp(1), false));

    settings.toggleWhitelist(x);
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("whitelist")), field(stamp(2)));
    EXPECT_EQ(settings.portableProfileItemRevisions.at(QStringLiteral("whitelist:org.example.x")), item(stamp(2), true));

    // Reordering changes the list but no member.
    const auto items = settings.portableProfileItemRevisions;
    // This step needs at least two different entries in the default whitelist. With fewer, the
    // reversed list would equal the old one and no third stamp would be made.
    auto reordered = settings.whitelist.get();
    std::reverse(reordered.begin(), reordered.end());
    settings.whitelist = reordered;
    settings.save();
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("whitelist")), field(stamp(3)));
    EXPECT_EQ(settings.portableProfileItemRevisions, items);
}

// Unlike a list, each rule has a field key of its own, written with a dot, next to its item key,
// written with a colon. Adding, editing and removing a rule each stamp both.
TEST_F(PortableBookkeeping, RuleEditsRecordFieldAndItemRevisions)
{
    const QString id = QStringLiteral("org.example.rule");
    AppConfig rule(id, QStringLiteral("Rule"));
    settings.appConfigs = std::map<QString, AppConfig>{{id, rule}}; // saves
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("appRules.org.example.rule")), field(stamp(1)));
    EXPECT_EQ(settings.portableProfileItemRevisions.at(QStringLiteral("appRules:org.example.rule")), item(stamp(1), false));

    rule.isHidden = true;
    settings.appConfigs = std::map<QString, AppConfig>{{id, rule}};
    // The rule was already there, yet its item is stamped again because its content changed. A
    // list member has no content beyond its name, so only adding or removing it counts.
    EXPECT_EQ(settings.portableProfileItemRevisions.at(QStringLiteral("appRules:org.example.rule")), item(stamp(2), false));

    settings.appConfigs = std::map<QString, AppConfig>{};
    EXPECT_EQ(settings.portableProfileFieldRevisions.at(QStringLiteral("appRules.org.example.rule")), field(stamp(3)));
    EXPECT_EQ(settings.portableProfileItemRevisions.at(QStringLiteral("appRules:org.example.rule")), item(stamp(3), true));
}

// Two separate switches stop recording: a flag on this settings object and a static one on the
// backup manager. No save here runs with both off, so the test does not say how the values changed
// meanwhile are treated by a later ordinary save.
TEST_F(PortableBookkeeping, SavesWhileApplyingOrRestoringRecordNothing)
{
    settings.isApplyingPortableProfile = true;
    settings.quitTimeout = 10.0;
    settings.save();
    settings.isApplyingPortableProfile = false;
    EXPECT_EQ(settings.portableProfileRevision, 0u);

    SettingsBackupManager::setRestoring(true);
    settings.enableAutoQuit = false;
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, 0u);
}

// Scenes are not held by the settings; they reach a profile only as an argument to capture(). The
// two captures therefore differ in scenes alone, and recording that difference puts the scenes
// into the stored snapshot.
TEST_F(PortableBookkeeping, ScenesInTheStoredSnapshotAreNoLocalChange)
{
    const auto before = PortableSettingsProfile::capture(settings, {}, scheduler.wallNow());
    const auto after = PortableSettingsProfile::capture(settings, SceneConfig::defaultScenes(), scheduler.wallNow());
    const auto keys = after.changedFieldKeys(before, true);
    ASSERT_FALSE(keys.empty());
    settings.recordPortableProfileRevisions(keys, before, after);
    EXPECT_EQ(settings.portableProfileRevision, stamp(1));
    const QString sceneItem = PortableSettingsProfile::sceneItemKey(SceneConfig::defaultScenes().front().id);
    EXPECT_EQ(settings.portableProfileItemRevisions.at(sceneItem), item(stamp(1), false));
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, after.contentSnapshotData());

    // This save sees settings without scenes and a snapshot with them. Were that taken for a
    // change, the scenes would be recorded as deleted under stamp 2.
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, stamp(1));
}

// Calls the recording method directly, with the changed keys and the profiles before and after
// given by the caller instead of worked out by a save.
TEST_F(PortableBookkeeping, RecordingRevisionsFromTheSyncPath)
{
    const auto previous = PortableSettingsProfile::capture(settings, {}, scheduler.wallNow());
    auto current = previous;
    current.blacklist.push_back(QStringLiteral("b.new"));
    current.appRules.emplace(QStringLiteral("r"), AppConfig(QStringLiteral("r"), QStringLiteral("R")));

    // Neither this call, which has no keys, nor the next, made while a profile is being applied,
    // may use up a stamp. The single check for revision 0 below covers both.
    settings.recordPortableProfileRevisions({}, previous, current);
    settings.isApplyingPortableProfile = true;
    settings.recordPortableProfileRevisions({QStringLiteral("blacklist")}, previous, current);
    settings.isApplyingPortableProfile = false;
    EXPECT_EQ(settings.portableProfileRevision, 0u);

    // Field keys alone are enough to stamp fields. Which members were added or removed can only be
    // told by comparing two profiles, so no item is recorded.
    settings.recordPortableProfileRevisions({QStringLiteral("blacklist"), QStringLiteral("appRules.r")}, std::nullopt, std::nullopt);
    EXPECT_EQ(settings.portableProfileRevision, stamp(1));
    EXPECT_EQ(settings.portableProfileFieldRevisions.size(), 2u);
    EXPECT_TRUE(settings.portableProfileItemRevisions.empty()); // items need both profiles

    // One call makes one stamp, however many keys it names: both new items carry stamp 2.
    settings.recordPortableProfileRevisions({QStringLiteral("blacklist"), QStringLiteral("appRules.r")}, previous, current);
    EXPECT_EQ(settings.portableProfileItemRevisions,
              (std::map<QString, IR>{{QStringLiteral("appRules:r"), item(stamp(2), false)}, {QStringLiteral("blacklist:b.new"), item(stamp(2), false)}}));
    // The snapshot comes from the profile passed in. The settings themselves never received the
    // new blacklist entry or rule.
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, current.contentSnapshotData());
}

// The revision becomes the larger of the two: 10 against 4 stays 10, and 10 against 30 later
// becomes 30. The field and item maps are replaced by those of the profile, and the device ID
// stays, since later edits must still be stamped as this device's.
TEST_F(PortableBookkeeping, AdoptingMetadataKeepsTheLargerRevisionAndTheDevice)
{
    const QString device = settings.portableProfileDeviceID;
    settings.portableProfileRevision = 10;
    PortableSettingsProfile profile = PortableSettingsProfile::capture(settings, {}, Date::fromSecondsSinceReferenceDate(5));
    profile.revision = 4;
    profile.deviceID = QStringLiteral("REMOTE");
    profile.fieldRevisions = {{QStringLiteral("whitelist"), {4, QStringLiteral("REMOTE")}}};
    profile.itemRevisions = {{QStringLiteral("whitelist:z"), {4, QStringLiteral("REMOTE"), true}}};
    // Makes the profile's content differ from the settings, so that the snapshot check below shows
    // the profile's content was stored and not a fresh capture of the settings.
    profile.whitelist = {QStringLiteral("z.changed")};

    settings.adoptPortableProfileMetadata(profile);
    EXPECT_EQ(settings.portableProfileRevision, 10u);
    EXPECT_EQ(settings.portableProfileFieldRevisions, profile.fieldRevisions);
    EXPECT_EQ(settings.portableProfileItemRevisions, profile.itemRevisions);
    EXPECT_EQ(settings.portableProfileUpdatedAt.get(), profile.updatedAt);
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, profile.contentSnapshotData());
    EXPECT_EQ(settings.portableProfileDeviceID, device);

    profile.revision = 30;
    settings.adoptPortableProfileMetadata(profile);
    EXPECT_EQ(settings.portableProfileRevision, 30u);
}

// Applying sets the values and takes over the profile's metadata in one step, with recording
// switched off meanwhile. The revision goes from 0 to 40, the profile's own, and not to a new
// stamp of this device.
TEST_F(PortableBookkeeping, ApplyingAProfileWritesAtOnceWithoutSideEffectsOrRevisions)
{
    auto profile = PortableSettingsProfile::capture(settings, SceneConfig::defaultScenes(), Date::fromSecondsSinceReferenceDate(77));
    profile.revision = 40;
    profile.deviceID = QStringLiteral("REMOTE");
    profile.preferences.quitTimeout = 42.0;
    profile.preferences.defaultAppPolicy = DefaultAppPolicy::keepRunning;
    profile.preferences.enableAdvancedProcessDetection = true;
    profile.whitelist = {QStringLiteral("w")};
    profile.instantTaskApps = {};
    profile.appRules = {{QStringLiteral("r"), AppConfig(QStringLiteral("r"), QStringLiteral("R"))}};
    profile.fieldRevisions = {{QStringLiteral("preferences.quitTimeout"), {40, QStringLiteral("REMOTE")}}};

    std::vector<double> seen;
    // Observers run while the applying flag is still up, so a save they trigger records nothing.
    // The list must end as exactly one 42, which also shows that subscribing makes no first call
    // with the old value.
    auto subscription = settings.quitTimeout.subscribe([&](const double& v) {
        seen.push_back(v);
        EXPECT_TRUE(settings.isApplyingPortableProfile);
    });
    const QString device = settings.portableProfileDeviceID;
    const auto backupsBefore = SettingsBackupManager::shared().getBackups();
    settings.applyPortableProfile(profile);

    EXPECT_FALSE(settings.isApplyingPortableProfile);
    EXPECT_EQ(seen, std::vector<double>{42.0});
    // The scenes are passed in again because the settings cannot supply them; without them the two
    // snapshots would differ.
    EXPECT_EQ(PortableSettingsProfile::capture(settings, SceneConfig::defaultScenes(), profile.updatedAt).contentSnapshotData(),
              profile.contentSnapshotData());
    EXPECT_EQ(settings.portableProfileRevision, 40u);
    EXPECT_EQ(settings.portableProfileFieldRevisions, profile.fieldRevisions);
    EXPECT_EQ(settings.portableProfileDeviceID, device);
    // Written at once; no backup or upload follows.
    EXPECT_FALSE(settings.hasPendingSave());
    EXPECT_FALSE(settings.hasPendingSideEffects());
    // Read before the clock moves, so the values can only be there if the write was not delayed.
    const auto stored = UserSettings::decoded(store->data(QStringLiteral("userSettings")).value());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->quitTimeout.get(), 42.0);
    EXPECT_EQ(stored->portableProfileRevision, 40u);
    // Gives a delayed backup time to run, so that the unchanged list means none was requested and
    // not merely that none was due yet.
    scheduler.advance(5);
    EXPECT_EQ(SettingsBackupManager::shared().getBackups(), backupsBefore);

    // The adopted content is the recorded content: the next save records nothing.
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, 40u);
}

// Runs once with no stored snapshot, where the save after loading must create the baseline, and
// once with one, where that save must find nothing changed. Either way the old revisions survive
// as they were.
TEST_F(PortableBookkeeping, LoadingAndSavingWithoutChangesKeepsTheRevisions)
{
    const QString kept = QStringLiteral("org.example.kept");
    const QString dropped = QStringLiteral("org.example.dropped");
    for (const bool withSnapshot : {false, true}) {
        SCOPED_TRACE(withSnapshot ? "with a snapshot" : "without a snapshot");
        // Rules are read last, after the saves that the switches read earlier request.
        UserSettings original;
        original.quitTimeout = 300.0;
        original.appConfigs = std::map<QString, AppConfig>{{kept, AppConfig(kept, QStringLiteral("Kept"))},
                                                           {dropped, AppConfig(dropped, QStringLiteral("Dropped"))}};
        original.portableProfileRevision = 7;
        // The counters 7 and 5 and the maker "other" are unlike anything this device would stamp
        // now, so a revision made anew by mistake would show up.
        original.portableProfileFieldRevisions = {{QStringLiteral("preferences.quitTimeout"), FR{7, QStringLiteral("other")}}};
        original.portableProfileItemRevisions = {{QStringLiteral("appRules:") + kept, IR{5, QStringLiteral("other"), false}}};
        original.portableProfileUpdatedAt = Date::fromUnixSeconds(1.7e9);
        if (withSnapshot)
            original.portableProfileLocalSnapshotData = PortableSettingsProfile::capture(original, {}, Date()).contentSnapshotData();

        auto liveStore = std::make_shared<UserDefaults>();
        liveStore->setData(QLatin1String(UserSettings::kUserDefaultsKey), original.encoded());
        auto loaded = UserSettings::load(liveStore);
        ASSERT_TRUE(loaded && loaded->isLive());
        loaded->save();
        scheduler.advance(1);

        const auto stored = UserSettings::decoded(*liveStore->data(QLatin1String(UserSettings::kUserDefaultsKey)));
        ASSERT_TRUE(stored);
        // Checks the live object and the decoded store alike, since either could have lost or
        // changed the revisions alone.
        for (const UserSettings* s : {loaded.get(), stored.get()}) {
            EXPECT_EQ(s->portableProfileRevision, 7u);
            EXPECT_EQ(s->portableProfileFieldRevisions, original.portableProfileFieldRevisions);
            EXPECT_EQ(s->portableProfileItemRevisions, original.portableProfileItemRevisions);
            EXPECT_EQ(s->portableProfileUpdatedAt.get(), original.portableProfileUpdatedAt.get());
        }
        // The whole document is the baseline.
        ASSERT_TRUE(loaded->portableProfileLocalSnapshotData);
        // If the baseline were taken before the rules had been read, it would lack them, and the
        // next save would stamp both as newly added.
        EXPECT_EQ(PortableSettingsProfile::decoded(*loaded->portableProfileLocalSnapshotData)->appRules, loaded->appConfigs.get());

        // A real change after the load records exactly that change.
        loaded->removeConfig(dropped);
        EXPECT_EQ(loaded->portableProfileRevision, stamp(1)) << "the clock is past every counter of an earlier version";
        auto fields = original.portableProfileFieldRevisions;
        // The device ID is encoded with the settings, so the loaded copy stamps under the ID of
        // the original.
        fields.emplace(QStringLiteral("appRules.") + dropped, FR{stamp(1), original.portableProfileDeviceID});
        EXPECT_EQ(loaded->portableProfileFieldRevisions, fields);
        auto items = original.portableProfileItemRevisions;
        items.emplace(QStringLiteral("appRules:") + dropped, IR{stamp(1), original.portableProfileDeviceID, true});
        EXPECT_EQ(loaded->portableProfileItemRevisions, items);
        EXPECT_EQ(loaded->portableProfileUpdatedAt.get(), scheduler.wallNow());
    }
}

// A counter past every possible time (taken in before such stamps were refused) is not followed:
// the next change is stamped within a day of the clock, and stamps never wrap to 0.
TEST_F(PortableBookkeeping, ASaturatedCounterIsNotFollowed)
{
    settings.portableProfileRevision = std::numeric_limits<std::uint64_t>::max();
    settings.quitTimeout = 1.0;
    settings.save();
    const auto counter = settings.portableProfileFieldRevisions.at(QStringLiteral("preferences.quitTimeout")).counter;
    EXPECT_GE(counter, portableRevisions::wallStamp());
    // The limit is the highest counter still followed for a given time. The extra one leaves room
    // for a stamp made just past a counter that sits exactly on it.
    EXPECT_LE(counter, portableRevisions::counterLimit(portableRevisions::wallStamp()) + 1);
}

// A snapshot that cannot be decoded counts as no baseline: there is no telling what changed since.
// The edit to 5 goes into the new snapshot without a stamp, just as on a first save.
TEST_F(PortableBookkeeping, UnreadableStoredSnapshotIsReplacedWithoutRevisions)
{
    settings.portableProfileLocalSnapshotData = QByteArray("not a profile");
    settings.quitTimeout = 5.0;
    settings.save();
    EXPECT_EQ(settings.portableProfileRevision, 0u);
    EXPECT_EQ(storedSnapshot().preferences.quitTimeout, 5.0);
}

TEST_F(PortableBookkeeping, SeedingKeepsAnExistingSnapshot)
{
    const auto existing = settings.portableProfileLocalSnapshotData;
    // Carries scenes so that its content differs from the snapshot already held, and the first
    // check can tell which of the two was kept. Only after the reset may seeding store it.
    auto profile = PortableSettingsProfile::capture(settings, SceneConfig::defaultScenes(), Date());
    settings.seedPortableProfileSnapshotIfNeeded(profile);
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, existing);
    settings.portableProfileLocalSnapshotData.reset();
    settings.seedPortableProfileSnapshotIfNeeded(profile);
    EXPECT_EQ(settings.portableProfileLocalSnapshotData, profile.contentSnapshotData());
}

// Settings holding a stamp past every possible time (planted before such stamps were refused): it
// is brought back to the clock at load, so this device's next change is stamped above everything
// left and wins. One days ahead stays: it may be this device's own, made before its clock stepped
// back, and sync holds it to the time the other devices vouch for.
TEST_F(PortableBookkeeping, StampsPastEveryPossibleTimeAreBroughtBackWhenTheSettingsAreRead)
{
    constexpr auto saturated = std::numeric_limits<std::uint64_t>::max();
    const QString planted = QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF");
    // Three leads ahead of the clock: far enough to be clearly ahead, yet still a time that could
    // come, unlike the saturated value.
    const std::uint64_t daysAhead = portableRevisions::wallStamp() + 3 * portableRevisions::kClockLead;
    settings.portableProfileRevision = saturated;
    settings.portableProfileFieldRevisions = {{QStringLiteral("preferences.quitTimeout"), {saturated, planted}},
                                              {QStringLiteral("whitelist"), {7, planted}}};
    settings.portableProfileItemRevisions = {{QStringLiteral("whitelist:a.app"), {daysAhead, planted, true}},
                                             {QStringLiteral("blacklist:b.app"), {9, planted, false}}};
    // Assigning the members corrects nothing; the correction happens while the JSON is read, so
    // the settings have to make the round trip.
    const auto read = UserSettings::fromJson(settings.toJson());
    const std::uint64_t now = portableRevisions::wallStamp();
    EXPECT_EQ(read->portableProfileRevision, now);
    // Only the counter is brought back; the device named as its maker stays. The low counter 7 is
    // left alone, as are 9 and the one days ahead in the items below.
    EXPECT_EQ(read->portableProfileFieldRevisions,
              (std::map<QString, FR>{{QStringLiteral("preferences.quitTimeout"), {now, planted}}, {QStringLiteral("whitelist"), {7, planted}}}));
    EXPECT_EQ(read->portableProfileItemRevisions,
              (std::map<QString, IR>{{QStringLiteral("blacklist:b.app"), {9, planted, false}}, {QStringLiteral("whitelist:a.app"), {daysAhead, planted, true}}}));
}

// Which held stamps a start or a setting of the clock dates anew: this device's own, more than the
// tolerance past the clock; each goes just above every other stamp held and seen, in their order,
// and only back. Another device's stamps never move.
TEST(StampsAhead, OnlyOwnStampsPastTheClockMoveAndOnlyBack)
{
    const QString me = QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A");
    const QString other = QStringLiteral("BBBBBBBB-0000-4000-8000-00000000000B");
    // A fixed time passed in as an argument, counted in milliseconds, as the hour of 3,600,000
    // below shows.
    const std::uint64_t clock = 1'800'000'000'000;
    const std::uint64_t tolerance = portableRevisions::kClockTolerance;
    const std::uint64_t hour = 3'600'000;
    // Held lists the stamps as counter and maker, and seen is the newest counter met elsewhere, 0
    // for none. The map gives the new counter for each old one that moves; an empty map means
    // nothing moves.
    struct Case {
        const char* name;
        portableRevisions::Stamped held;
        std::uint64_t seen;
        std::map<std::uint64_t, std::uint64_t> to;
    };
    // A moved stamp gets the larger of the clock and one past the highest other stamp. With
    // another device at clock + 10 that is clock + 11; with clock + 20 seen it is clock + 21. Two
    // own stamps at + 2 and + 3 hours become clock and clock + 1, lower one first. With another
    // device at + 5 hours, an own stamp at + 2 hours would have to rise, so it stays. Exactly the
    // tolerance ahead still counts as within it.
    const Case cases[] = {
        {"all in the past", {{clock - hour, me}, {clock - 1, other}}, 0, {}},
        {"within the tolerance", {{clock + tolerance, me}, {clock + 2 * hour, other}}, 0, {}},
        {"two hours ahead", {{clock - 5, other}, {clock + 2 * hour, me}}, 0, {{clock + 2 * hour, clock}}},
        {"above a stamp held just past the clock", {{clock + 10, other}, {clock + 2 * hour, me}}, 0, {{clock + 2 * hour, clock + 11}}},
        {"above the newest seen", {{clock + 2 * hour, me}}, clock + 20, {{clock + 2 * hour, clock + 21}}},
        {"two of them, in their order", {{clock + 3 * hour, me}, {clock + 2 * hour, me}}, 0, {{clock + 2 * hour, clock}, {clock + 3 * hour, clock + 1}}},
        {"above another device's held further past the clock", {{clock + 2 * hour, other}, {clock + 3 * hour, me}}, 0,
         {{clock + 3 * hour, clock + 2 * hour + 1}}},
        {"below another device's: never up", {{clock + 5 * hour, other}, {clock + 2 * hour, me}}, 0, {}},
        {"past every possible time", {{portableRevisions::kCounterCeiling, me}}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto restamp = portableRevisions::restampAhead(c.held, clock, me, c.seen);
        EXPECT_EQ(restamp.to, c.to);
        for (const auto& [counter, by] : c.held) {
            if (by == other) {
                // The map is keyed by counter alone, so the maker must be passed too: a stamp of
                // another device with the same counter as a moved one has to come back unchanged.
                EXPECT_EQ(restamp.of(counter, by), counter);
            }
        }
    }
}

// A copy of this device's own past read back: each of its own stamps past the clock dates just below
// what the device holds for that key, or nothing where it holds none; one the device holds as it is,
// or below what it holds, stays, as do stamps within the tolerance and another device's.
TEST(StampsAhead, AnOwnCopyReadBackDatesItsStampsPastTheClockBelowWhatIsHeld)
{
    const QString me = QStringLiteral("AAAAAAAA-0000-4000-8000-00000000000A");
    const QString other = QStringLiteral("BBBBBBBB-0000-4000-8000-00000000000B");
    const std::uint64_t clock = 1'800'000'000'000;
    const std::uint64_t ahead = clock + 2 * 3'600'000;
    // Here held is what this device has for the key, empty if nothing, and dated is the counter
    // expected afterwards.
    struct Case {
        const char* name;
        std::uint64_t counter;
        QString by;
        std::optional<std::uint64_t> held;
        std::uint64_t dated;
    };
    // With clock - 50 held, a stamp two hours ahead drops to clock - 51, so the held edit wins
    // over the old copy. With nothing held it drops to 1, below any real time but not 0. Held at
    // ahead + 9, the stamp already loses and is left as it is.
    const Case cases[] = {
        {"ahead, a later edit held", ahead, me, clock - 50, clock - 51},
        {"ahead, nothing held", ahead, me, std::nullopt, 1},
        {"ahead, held as it is", ahead, me, ahead, ahead},
        {"ahead, held further", ahead, me, ahead + 9, ahead},
        {"within the tolerance", clock + portableRevisions::kClockTolerance, me, clock - 50, clock + portableRevisions::kClockTolerance},
        {"another device's", ahead, other, clock - 50, ahead},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PortableSettingsProfile profile;
        profile.deviceID = me;
        // The profile's revision is ahead only when the stamps are this device's own. For another
        // device's it is the plain clock, so nothing in that case has a reason to move.
        profile.revision = c.by == me ? c.counter : clock;
        profile.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {c.counter, c.by};
        profile.itemRevisions[QStringLiteral("whitelist:a.app")] = {c.counter, c.by, false};
        // The lookup ignores the key and gives the same answer for the field and the item, so one
        // expected value serves for both. The result tells whether any stamp was changed.
        const bool moved = portableRevisions::dateReadBackAhead(profile, clock, me, [&](const QString&) { return c.held; });
        EXPECT_EQ(moved, c.dated != c.counter);
        EXPECT_EQ(profile.fieldRevisions.at(QStringLiteral("preferences.quitTimeout")).counter, c.dated);
        EXPECT_EQ(profile.itemRevisions.at(QStringLiteral("whitelist:a.app")).counter, c.dated);
        // The revision has to come down with the stamps. Left ahead, it would push this device's
        // next stamp far past the clock again.
        EXPECT_EQ(profile.revision, c.by == me ? c.dated : clock);
    }
}
