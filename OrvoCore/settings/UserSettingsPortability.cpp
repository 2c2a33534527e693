// The members of UserSettings that keep the portable-profile bookkeeping and recover settings from
// backups.
#include "platform/Json.h"
#include "settings/UserSettings.h"

#include "platform/Logging.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/PortablePreferenceFields.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SettingsSyncHooks.h"

namespace orvo {

// Stores a baseline only while there is none, so a snapshot already recorded survives later calls.
// Local changes are found by comparing with that snapshot, and replacing it here would hide
// changes not yet stamped.
void UserSettings::seedPortableProfileSnapshotIfNeeded(const PortableSettingsProfile& profile)
{
    if (portableProfileLocalSnapshotData)
        return;
    portableProfileLocalSnapshotData = profile.contentSnapshotData();
    saveBookkeeping();
}

// Stamps a known set of changed keys with one new counter and this device's ID, whereas
// bumpPortableProfileRevisionsForLocalChanges works out the changes itself. Item revisions
// compared by content need both previous and current; without them only fields and scenes are
// stamped.
void UserSettings::recordPortableProfileRevisions(const std::set<QString>& changedKeys, const std::optional<PortableSettingsProfile>& previous,
                                                  const std::optional<PortableSettingsProfile>& current,
                                                  const std::vector<SceneConfig>* heldScenes)
{
    // While applyPortableProfile runs, the values being written belong to the profile, so they
    // must not be stamped as changes made here.
    if (changedKeys.empty() || isApplyingPortableProfile)
        return;
    const std::uint64_t counter = portableRevisions::nextLocalCounter(*this);
    portableProfileRevision = counter;
    for (const auto& key : changedKeys)
        portableProfileFieldRevisions.insert_or_assign(key, PortableSettingsProfile::FieldRevision{counter, portableProfileDeviceID});
    if (previous && current)
        portableRevisions::recordContentItemRevisions(portableProfileItemRevisions, *previous, *current, counter, portableProfileDeviceID);
    static const QString scenePrefix = QStringLiteral("scenes.");
    // An explicit heldScenes wins over the scenes in current. With neither, no scene can be shown
    // to be gone, so removed stays false.
    const std::vector<SceneConfig>* held = heldScenes ? heldScenes : current ? &current->scenes : nullptr;
    for (const auto& key : changedKeys) {
        if (!key.startsWith(scenePrefix))
            continue;
        // The field key "scenes.X" yields the id X and the item key "scenes:X". If no held scene
        // has that id, which is also the case for an empty list, the item is recorded as removed.
        const QString id = key.mid(scenePrefix.size());
        const bool removed = held && std::none_of(held->begin(), held->end(), [&](const SceneConfig& s) { return uuidString(s.id) == id; });
        portableProfileItemRevisions.insert_or_assign(QStringLiteral("scenes:") + id,
                                                      PortableSettingsProfile::ItemRevision{counter, portableProfileDeviceID, removed});
    }
    portableProfileUpdatedAt = Scheduler::main().wallNow();
    if (current)
        if (auto snapshot = current->contentSnapshotData())
            portableProfileLocalSnapshotData = std::move(snapshot);
    // A device that forgot the counters it used would stamp its next change below them.
    saveBookkeeping();
}

namespace {

// Field revisions use the "scenes." form and item revisions "scenes:", so one test serves both
// maps.
bool isSceneKey(const QString& key)
{
    return key.startsWith(QLatin1String("scenes.")) || key.startsWith(QLatin1String("scenes:"));
}

// Takes the map by value and returns the filtered copy, so callers can still compare it with the
// original before replacing it.
template <typename Revisions>
Revisions withoutScenes(Revisions revisions)
{
    std::erase_if(revisions, [](const auto& entry) { return isSceneKey(entry.first); });
    return revisions;
}

} // namespace

void UserSettings::dropSceneRevisions()
{
    auto fields = withoutScenes(portableProfileFieldRevisions);
    auto items = withoutScenes(portableProfileItemRevisions);
    // Filtering can only remove entries, so equal sizes prove there was nothing to drop and the
    // save is skipped.
    if (fields.size() == portableProfileFieldRevisions.size() && items.size() == portableProfileItemRevisions.size())
        return;
    portableProfileFieldRevisions = std::move(fields);
    portableProfileItemRevisions = std::move(items);
    saveBookkeeping();
}

bool UserSettings::restampPortableRevisions(const portableRevisions::Restamp& restamp)
{
    if (!portableRevisions::restampRevisions(*this, restamp))
        return false;
    saveBookkeeping();
    return true;
}

// Replaces the local field and item revisions with the profile's, leaving scene entries out. The
// local counter never goes down, and what the profile can raise it to is capped: with 40 here, 90
// in the profile and a limit of 70, it becomes 70; with a limit of 100 it becomes 90.
void UserSettings::adoptPortableProfileMetadata(const PortableSettingsProfile& profile)
{
    // Every counter taken in raises the local one, so the next change made here is stamped above it.
    const auto revision = std::max(portableProfileRevision,
                                   std::min(portableRevisions::highestCounter(profile),
                                            portableRevisions::counterLimit(portableRevisions::wallStamp(), portableRevisions::highestHeld(*this))));
    auto snapshot = profile.contentSnapshotData();
    auto fields = withoutScenes(profile.fieldRevisions);
    auto items = withoutScenes(profile.itemRevisions);
    // Must be evaluated before the moves below, which empty the maps and the snapshot it compares.
    const bool changed = revision != portableProfileRevision || fields != portableProfileFieldRevisions ||
                         items != portableProfileItemRevisions || portableProfileUpdatedAt.get() != profile.updatedAt ||
                         snapshot != portableProfileLocalSnapshotData;
    portableProfileRevision = revision;
    portableProfileFieldRevisions = std::move(fields);
    portableProfileItemRevisions = std::move(items);
    portableProfileUpdatedAt = profile.updatedAt;
    portableProfileLocalSnapshotData = std::move(snapshot);
    if (changed)
        saveBookkeeping();
}

// The largest counter among the local revision, the field revisions and the item revisions, or 0
// if none counts. Values at or above kCounterCeiling are ignored, so one impossible stamp cannot
// drag later ones up with it.
std::uint64_t portableRevisions::highestHeld(const UserSettings& settings)
{
    std::uint64_t highest = 0;
    const auto take = [&](std::uint64_t counter) {
        if (counter < kCounterCeiling)
            highest = std::max(highest, counter);
    };
    take(settings.portableProfileRevision);
    for (const auto& [key, field] : settings.portableProfileFieldRevisions)
        take(field.counter);
    for (const auto& [key, item] : settings.portableProfileItemRevisions)
        take(item.counter);
    return highest;
}

// The next stamp is above every counter highestHeld accepts and not behind the clock: with a clock
// of 500, a highest of 700 gives 701 and a highest of 300 gives 500. It only computes the value;
// the caller has to store it.
std::uint64_t portableRevisions::nextLocalCounter(UserSettings& settings)
{
    const std::uint64_t highest = highestHeld(settings);
    // One more than kCounterCeiling - 1 would reach the ceiling, where highestHeld no longer
    // counts it, so the clock is used instead.
    if (highest >= kCounterCeiling - 1)
        return wallStamp();
    return std::max(wallStamp(), highest + 1);
}

bool portableRevisions::restampRevisions(UserSettings& settings, const Restamp& restamp)
{
    if (restamp.empty())
        return false;
    bool moved = restamp.apply(settings.portableProfileFieldRevisions);
    // The |= runs apply on the item revisions even when the field revisions already moved; a
    // short-circuiting || would skip them.
    moved |= restamp.apply(settings.portableProfileItemRevisions);
    // The newest stamp issued or taken in, as it stands now (the old one no longer counts).
    if (const auto it = restamp.to.find(settings.portableProfileRevision); it != restamp.to.end()) {
        settings.portableProfileRevision = it->second;
        // highestHeld also reads the local revision, so the old value has to be replaced first. If
        // 900 maps to 100 and some field still holds 300, the result is 300.
        settings.portableProfileRevision = highestHeld(settings);
        moved = true;
    }
    return moved;
}

// Lowers each counter strictly above limit, to "to" for entries of deviceID and to othersTo for
// the rest. With limit 100, a counter of 100 stays and 101 is replaced. Returns whether anything
// changed; saving is left to the caller.
bool portableRevisions::clampRevisions(UserSettings& settings, std::uint64_t limit, std::uint64_t to, const QString& deviceID, std::uint64_t othersTo)
{
    bool clamped = false;
    const auto sweep = [&](auto& revisions) {
        for (auto& [key, revision] : revisions) {
            if (revision.counter > limit) {
                revision.counter = revision.deviceID == deviceID ? to : othersTo;
                clamped = true;
            }
        }
    };
    sweep(settings.portableProfileFieldRevisions);
    sweep(settings.portableProfileItemRevisions);
    if (settings.portableProfileRevision > limit) {
        settings.portableProfileRevision = to;
        clamped = true;
    }
    return clamped;
}

// Pulls back only this device's stamps that lie further ahead of clock than kClockTolerance.
// Entries of other devices are untouched, and counters at or above kCounterCeiling are left to
// clampImpossibleRevisions.
bool portableRevisions::undateOwnAhead(UserSettings& settings, std::uint64_t clock)
{
    const std::uint64_t limit = clock + kClockTolerance;
    bool moved = false;
    const auto sweep = [&](auto& revisions) {
        for (auto& [key, revision] : revisions)
            if (revision.deviceID == settings.portableProfileDeviceID && revision.counter > limit && revision.counter < kCounterCeiling) {
                revision.counter = 1;
                moved = true;
            }
    };
    sweep(settings.portableProfileFieldRevisions);
    sweep(settings.portableProfileItemRevisions);
    // The newest stamp issued or taken in, as it stands now.
    if (settings.portableProfileRevision > limit && settings.portableProfileRevision < kCounterCeiling) {
        settings.portableProfileRevision = 1;
        // Set to 1 first so that the old value drops out of highestHeld. The result can still
        // exceed limit: if another device's entry holds 700, the revision becomes 700.
        settings.portableProfileRevision = highestHeld(settings);
        moved = true;
    }
    return moved;
}

// The limit is kCounterCeiling - 1, so exactly the counters that highestHeld ignores are
// rewritten.
void portableRevisions::clampImpossibleRevisions(UserSettings& settings)
{
    // Whoever's they claim to be, they are brought back to this clock, where the next change made
    // here wins over them.
    if (clampRevisions(settings, kCounterCeiling - 1, wallStamp(), settings.portableProfileDeviceID, wallStamp()))
        qCWarning(log::userSettings, "revision stamps past every possible time were brought back to this device's clock");
}

namespace {

// The recorded snapshot read back as a profile. Every save compares against it, and reading it is
// the costly part of a save, so the last one read (or recorded) is kept for as long as the bytes
// stay the same.
struct RecordedSnapshot {
    QByteArray bytes;
    std::optional<PortableSettingsProfile> profile;
};

RecordedSnapshot& recordedSnapshotCache()
{
    // One cache per thread needs no lock, but it is shared by all UserSettings objects on that
    // thread, which is why the bytes are compared at each lookup.
    thread_local RecordedSnapshot cache;
    return cache;
}

// The pointer leads into the thread's cache, so a later call with other bytes, or
// rememberRecordedProfile, changes what it points to. Returns null when the bytes cannot be
// decoded; such bytes are tried again on the next call.
const PortableSettingsProfile* recordedProfile(const QByteArray& bytes)
{
    auto& cache = recordedSnapshotCache();
    if (!cache.profile || cache.bytes.size() != bytes.size() || cache.bytes != bytes) {
        cache.bytes = bytes;
        cache.profile = PortableSettingsProfile::decoded(bytes);
    }
    return cache.profile ? &*cache.profile : nullptr;
}

// The profile must be the one the bytes were encoded from, since recordedProfile will return it
// for them without decoding.
void rememberRecordedProfile(const QByteArray& bytes, const PortableSettingsProfile& profile)
{
    auto& cache = recordedSnapshotCache();
    cache.bytes = bytes;
    cache.profile = profile;
}

} // namespace

// Compares without stamping anything. A missing or unreadable snapshot counts as no change, as
// there is nothing to compare with.
bool portableRevisions::hasUnrecordedChange(const UserSettings& settings)
{
    if (!settings.portableProfileLocalSnapshotData)
        return false;
    const PortableSettingsProfile* stored = recordedProfile(*settings.portableProfileLocalSnapshotData);
    if (!stored)
        return false;
    const auto current = PortableSettingsProfile::capture(settings, {}, settings.portableProfileUpdatedAt.get().value_or(Date::distantPast()));
    return !current.changedFieldKeys(*stored, false).empty();
}

// Compares the live settings with the recorded snapshot, stamps each changed field with one new
// counter and makes the current content the new snapshot. It does not call saveBookkeeping itself.
void UserSettings::bumpPortableProfileRevisionsForLocalChanges()
{
    const auto current = PortableSettingsProfile::capture(*this, {}, portableProfileUpdatedAt.get().value_or(Date::distantPast()));

    // The first save records the baseline; an unreadable record is replaced by the current one.
    const PortableSettingsProfile* stored =
        portableProfileLocalSnapshotData ? recordedProfile(*portableProfileLocalSnapshotData) : nullptr;
    if (!stored) {
        if (auto snapshot = current.contentSnapshotData())
            portableProfileLocalSnapshotData = std::move(snapshot);
        return;
    }
    // Without a change nothing is recorded, so the current content need not be encoded at all.
    const auto changed = current.changedFieldKeys(*stored, false);
    if (changed.empty())
        return;
    // Encoded before any stamp is written, so a failure leaves the revisions and the old snapshot
    // as they were, and the change is found again next time.
    auto snapshot = current.contentSnapshotData();
    if (!snapshot)
        return;

    // Raised before nextLocalCounter, which reads this member through highestHeld, so the new
    // stamp also lies above current.revision.
    portableProfileRevision = std::max(portableProfileRevision, current.revision);
    const std::uint64_t counter = portableRevisions::nextLocalCounter(*this);
    portableProfileRevision = counter;
    for (const auto& key : changed)
        portableProfileFieldRevisions.insert_or_assign(key, PortableSettingsProfile::FieldRevision{counter, portableProfileDeviceID});
    portableRevisions::recordContentItemRevisions(portableProfileItemRevisions, *stored, current, counter, portableProfileDeviceID);
    portableProfileUpdatedAt = Scheduler::main().wallNow();
    // Overwrites the cached profile that stored points to, so it must come after the last use of
    // stored, and before snapshot is moved away below.
    rememberRecordedProfile(*snapshot, current);
    portableProfileLocalSnapshotData = std::move(snapshot);
}

// Takes in a whole profile: preferences, lists, rules, then its revisions and snapshot, and writes
// the result.
void UserSettings::applyPortableProfile(const PortableSettingsProfile& profile)
{
    isApplyingPortableProfile = true;
    // Clears the flag even if an assignment below throws; otherwise later local changes would no
    // longer be stamped.
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{isApplyingPortableProfile};

    forEachPortablePreference([&](auto preference, auto field) { (this->*field) = profile.preferences.*preference; });
    // The entries that name a process of this device stay as they are, and none arrives.
    forEachPortableList([&](auto list, auto field) {
        // With {a, process p} in the profile and {b, process q} here, the list becomes {a, process
        // q}: ordinary entries are replaced, process entries stay local.
        std::vector<QString> members = profile.*list;
        std::erase_if(members, PortableSettingsProfile::namesAProcess);
        for (const QString& local : (this->*field).get())
            if (PortableSettingsProfile::namesAProcess(local))
                members.push_back(local);
        (this->*field) = std::move(members);
    });
    // Rules follow the same split as the lists, with the key deciding whether a rule names a
    // process.
    std::map<QString, AppConfig> rules = profile.appRules;
    std::erase_if(rules, [](const auto& rule) { return PortableSettingsProfile::namesAProcess(rule.first); });
    for (const auto& [key, rule] : appConfigs.get())
        if (PortableSettingsProfile::namesAProcess(key))
            rules.insert_or_assign(key, rule);
    replaceAppConfigs(std::move(rules));
    adoptPortableProfileMetadata(profile);

    // The guard would clear the flag only after writeNow returns, so it is cleared here for the
    // write to run as an ordinary one.
    isApplyingPortableProfile = false;
    writeNow(true);
}

// Delegates to the registered hook, handing over the caller's share of userDefaults. Without a
// hook the result is null.
std::unique_ptr<UserSettings> UserSettings::recoverFromLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                  const std::optional<QString>& backupDirectory)
{
    const auto& recover = SettingsSyncHooks::shared().recoverFromLocalBackup;
    return recover ? recover(std::move(userDefaults), backupDirectory) : nullptr;
}

} // namespace orvo
