/*
 * Writes the settings as JSON files into one private folder, thins them out by day, week and
 * month, and brings settings back from them. Each listing reads the folder anew and sorts it
 * newest first; pruning, automatic backups and recovery all build on that order. A restore works
 * on the stored defaults: it raises a process-wide flag, cancels the pending write, backs up what
 * was stored and then replaces it. Recovery picks a readable backup, keeps damaged stored bytes as
 * a backup of their own, and hands back decoded settings.
 */
#include "portability/SettingsBackupManager.h"

#include "platform/AtomicFile.h"
#include "platform/Json.h"
#include "platform/Logging.h"
#include "platform/Paths.h"
#include "platform/PrivateFolder.h"
#include "platform/StringTables.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/PortableSettingsProfile.h"
#include "portability/CloudSyncManager.h"
#include "portability/SettingsBackupFile.h"
#include "portability/SettingsBackupLocation.h"
#include "settings/UserSettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

namespace orvo {

namespace {

// restoreDocument() raises this and does not lower it, so it stays up after a restore until
// setRestoring(false) is called. Being atomic, it can be read from any thread without the mutex
// below.
std::atomic<bool> restoring{false};

// A backup is a state this device has left: a stamp of its own in it past the clock was made while
// the clock ran ahead, and dates nothing against what was made since.
void undateAhead(UserSettings& settings)
{
    portableRevisions::undateOwnAhead(settings, portableRevisions::wallStamp());
}

std::mutex& sharedMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The slot is touched only while sharedMutex() is held. Both are function-local statics, so they
// are built at first use and do not depend on the order in which globals are initialized.
std::unique_ptr<SettingsBackupManager>& sharedSlot()
{
    static std::unique_ptr<SettingsBackupManager> manager;
    return manager;
}

// Exceptions from the encoding pass through; both callers catch them and then make no backup.
QByteArray sortedSettingsJson(const UserSettings& settings) { return dumpJsonSortedKeys(settings.toJson()); }

// Decodes without effects: the document is not the live settings.
std::unique_ptr<UserSettings> decodeDetached(const QByteArray& bytes)
{
    // The loops that skip a damaged backup catch only DecodingError, so any other standard
    // exception is turned into one here with its text kept.
    try {
        return UserSettings::fromJson(parseJsonMendingText(bytes));
    } catch (const DecodingError&) {
        throw;
    } catch (const std::exception& e) {
        throw DecodingError(e.what());
    }
}

// Gives the restored document this installation's bookkeeping, with a new local revision for every
// portable field and item the restore changes, so that the next sync keeps the restore instead of
// taking the older revisions it carries back from the cloud.
void stampRestoreAsLocalChange(UserSettings& restored, const UserSettings& current)
{
    // Both captures get no scenes and the same date, so neither of these can show up as a change
    // made by the restore.
    const auto before = PortableSettingsProfile::capture(current, {}, Date::distantPast());
    // The revision must not go back: a backup at 40 restored over settings at 55 goes on from 55.
    restored.portableProfileRevision = std::max(restored.portableProfileRevision, current.portableProfileRevision);
    if (!current.portableProfileDeviceID.isEmpty())
        restored.portableProfileDeviceID = current.portableProfileDeviceID;
    // The current revisions replace the backup's before the changes are recorded below, so the new
    // revisions follow on from what this device holds now and not from what it held at the time of
    // the backup.
    restored.portableProfileFieldRevisions = current.portableProfileFieldRevisions;
    restored.portableProfileItemRevisions = current.portableProfileItemRevisions;
    restored.portableProfileUpdatedAt = current.portableProfileUpdatedAt.get();
    restored.portableProfileLocalSnapshotData = current.portableProfileLocalSnapshotData;
    const auto after = PortableSettingsProfile::capture(restored, {}, Date::distantPast());
    restored.recordPortableProfileRevisions(after.changedFieldKeys(before, false), before, after);
}

} // namespace

// ---- the manager ----

SettingsBackupManager::SettingsBackupManager(QString backupDirectory, Clock clock, BackupCalendar backupCalendar)
    : now(std::move(clock)), calendar(std::move(backupCalendar)), backupDirectory_(std::move(backupDirectory))
{
}

SettingsBackupManager& SettingsBackupManager::shared()
{
    std::lock_guard lock(sharedMutex());
    auto& slot = sharedSlot();
    if (!slot) {
        auto manager = std::make_unique<SettingsBackupManager>(SettingsBackupLocation::resolve(
            std::nullopt, SettingsBackupLocation::currentIdentity(), SettingsBackupLocation::defaultApplicationSupportRoot()));
        // A failure here is retried by the next backup.
        ensurePrivateFolder(manager->backupDirectory(), paths::dataHome());
        // Runs with the mutex held, and std::mutex is not recursive: nothing called from here may
        // call shared() or setShared(). The manager enters the slot only after this, so other
        // callers never meet it half prepared.
        manager->pruneOldBackups();
        slot = std::move(manager);
    }
    return *slot;
}

// The former manager is destroyed here, so references obtained from shared() earlier must not be
// used afterwards. Passing null makes the next shared() build the default manager again.
void SettingsBackupManager::setShared(std::unique_ptr<SettingsBackupManager> manager)
{
    std::lock_guard lock(sharedMutex());
    sharedSlot() = std::move(manager);
}

bool SettingsBackupManager::isRestoring() { return restoring.load(); }
void SettingsBackupManager::setRestoring(bool value) { restoring.store(value); }

// These members hold revision bookkeeping alone. Documents that differ only in them count as
// equal, so a change of revisions without a change of settings does not lead to another automatic
// backup.
const std::array<std::string_view, 6>& SettingsBackupManager::ignoredComparisonKeys()
{
    static constexpr std::array<std::string_view, 6> keys{
        "portableProfileUpdatedAt",     "portableProfileRevision",      "portableProfileDeviceID",
        "portableProfileFieldRevisions", "portableProfileItemRevisions", "portableProfileLocalSnapshotData",
    };
    return keys;
}

bool SettingsBackupManager::isComparableEntry(std::string_view key)
{
    const auto& ignored = ignoredComparisonKeys();
    return std::find(ignored.begin(), ignored.end(), key) == ignored.end();
}

// An injected clock takes precedence, for the dates in file names as well as for the same-day
// check.
Date SettingsBackupManager::currentTime() const { return now ? now() : Scheduler::main().wallNow(); }

QString SettingsBackupManager::BackupInfo::formattedDate() const
{
    const QDateTime local = BackupCalendar{QTimeZone::systemTimeZone()}.localDateTime(creationDate);
    return StringTables::displayLocale().toString(local, QLocale::ShortFormat);
}

// ---- creating ----

std::optional<QString> SettingsBackupManager::createBackup(const UserSettings& settings, const QString& reason, std::optional<Date> at)
{
    QByteArray json;
    try {
        json = sortedSettingsJson(settings);
    } catch (const std::exception&) {
        qCCritical(log::settingsBackup, "Failed to encode UserSettings for backup");
        return std::nullopt;
    }
    return createBackupFromData(json, reason, at);
}

// Takes the bytes as they are, without checking that they decode, because
// keepUnreadableStoredSettings() stores damaged documents through it. The answer is the bare file
// name, not a path.
std::optional<QString> SettingsBackupManager::createBackupFromData(const QByteArray& json, const QString& reason, std::optional<Date> at)
{
    const Date date = at ? *at : currentTime();
    const QString fileName = SettingsBackupFile::fileName(calendar, date, SettingsBackupFile::newShortID(), reason);
    QString refusal;
    // Checked at each write, so a folder that was removed or could not be made earlier gets
    // another chance.
    if (!ensurePrivateFolder(backupDirectory_, paths::dataHome(), &refusal)) {
        qCCritical(log::settingsBackup, "Failed to write backup file: %s", qUtf8Printable(refusal));
        return std::nullopt;
    }
    QString error;
    // Written atomically so that an interrupted write leaves no partial file under a backup name
    // for a later listing to find.
    if (!writeFileAtomically(backupDirectory_ + QLatin1Char('/') + fileName, json, FilePrivacy::privateToUser, &error)) {
        qCCritical(log::settingsBackup, "Failed to write backup file: %s", qUtf8Printable(error));
        return std::nullopt;
    }
    qCInfo(log::settingsBackup, "Created backup: %s", qUtf8Printable(fileName));
    // Pruning comes only after a successful write, so a failed backup does not cost an older one.
    pruneOldBackups();
    return fileName;
}

// ---- listing ----

Date SettingsBackupManager::creationDate(const QString& path, const QString& fileName) const
{
    // An injected reader replaces the file system query altogether. Where no birth time is found,
    // the time in the name is used.
    const auto recorded = creationDateReader ? creationDateReader(path) : SettingsBackupFile::fileSystemCreationDate(path);
    if (recorded)
        return *recorded;
    // A file without any usable date sorts last, behind every dated backup, and so is among the
    // first to be pruned.
    return SettingsBackupFile::nameTimestamp(fileName, calendar).value_or(Date::distantPast());
}

// No value means the folder is missing, unreadable or not accepted as private; an empty list means
// it holds no backups. getBackups() treats the two alike.
std::optional<std::vector<SettingsBackupManager::BackupInfo>> SettingsBackupManager::listBackups() const
{
    const QFileInfo folder(backupDirectory_);
    if (!folder.isDir() || !folder.isReadable())
        return std::nullopt;
    // Backups are read, restored and pruned only in Orvo's own folder, never in a link's target.
    if (const auto problem = privateFolderProblem(backupDirectory_, paths::dataHome())) {
        qCWarning(log::settingsBackup, "Backups are not listed: %s", qUtf8Printable(*problem));
        return std::nullopt;
    }
    QDir dir(backupDirectory_);
    // Regular files only (no hidden files, folders, FIFOs or devices), in name order so that equal
    // dates always sort the same way.
    QStringList names = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::sort(names.begin(), names.end());

    std::vector<BackupInfo> backups;
    for (const QString& name : names) {
        if (!SettingsBackupFile::isBackupFileName(name))
            continue;
        const QString path = dir.filePath(name);
        backups.push_back({path, creationDate(path, name), name, SettingsBackupFile::reason(name)});
    }
    // Newest first is relied on elsewhere: hasChangedSinceNewestBackup() takes the front entry,
    // pruning keeps the first it meets of each period, and recover() stops at the first that
    // decodes.
    std::stable_sort(backups.begin(), backups.end(), [](const BackupInfo& a, const BackupInfo& b) { return a.creationDate > b.creationDate; });
    return backups;
}

std::vector<SettingsBackupManager::BackupInfo> SettingsBackupManager::getBackups() const
{
    return listBackups().value_or(std::vector<BackupInfo>{});
}

// ---- automatic backups ----

void SettingsBackupManager::performAutoBackup(const UserSettings& settings)
{
    // Read once for both the same-day check and the file name, so a run across midnight cannot
    // check one day and stamp the next.
    const Date time = currentTime();
    for (const auto& backup : getBackups())
        if (backup.reason == QLatin1String(reasonAuto) && calendar.isSameDay(backup.creationDate, time))
            return;
    QByteArray json;
    try {
        json = sortedSettingsJson(settings);
    } catch (const std::exception&) {
        return;
    }
    if (hasChangedSinceNewestBackup(json))
        createBackupFromData(json, QLatin1String(reasonAuto), time);
}

// Compares with the newest backup whatever its reason, so one made just before a restore counts
// too. When there is nothing to compare with, or it cannot be read, the answer is true and a
// backup is made.
bool SettingsBackupManager::hasChangedSinceNewestBackup(const QByteArray& currentSettingsJson) const
{
    const auto backups = listBackups();
    if (!backups || backups->empty())
        return true;
    const auto bytes = SettingsBackupFile::read(backups->front().url);
    if (!bytes)
        return true;
    return !isEquivalentIgnoringPortableMetadata(currentSettingsJson, *bytes);
}

bool SettingsBackupManager::isEquivalentIgnoringPortableMetadata(const QByteArray& a, const QByteArray& b)
{
    // Plain (key-sorted) objects: member order must not matter to the comparison. Parsed through
    // our parser, which refuses nesting too deep for the comparison's recursion.
    auto parse = [](const QByteArray& bytes) {
        const auto parsed = tryParseJson(bytes);
        return parsed ? nlohmann::json(*parsed) : nlohmann::json(nlohmann::json::value_t::discarded);
    };
    nlohmann::json x = parse(a);
    nlohmann::json y = parse(b);
    // A document that does not parse, or is no object, equals nothing, not even an identical copy
    // of itself.
    if (x.is_discarded() || y.is_discarded() || !x.is_object() || !y.is_object())
        return false;
    for (const auto key : ignoredComparisonKeys()) {
        // Erasing a key that is absent does nothing, so documents without these members compare
        // just as well.
        x.erase(std::string(key));
        y.erase(std::string(key));
    }
    return x == y;
}

// ---- retention ----

void SettingsBackupManager::pruneOldBackups()
{
    const auto listed = listBackups();
    if (!listed)
        return;
    const auto& backups = *listed;
    // Negative settings become 0 before the conversion, since an unsigned value would otherwise
    // wrap round to a huge limit.
    const std::size_t daily = std::size_t(std::max(dailyRetention, 0));
    const std::size_t weekly = std::size_t(std::max(weeklyRetention, 0));
    const std::size_t monthly = std::size_t(std::max(monthlyRetention, 0));
    const std::size_t total = daily + weekly + monthly;
    // Up to the total, nothing is deleted, even when several backups share a day.
    if (backups.size() <= total)
        return;

    std::set<QString> retained, days, weeks, months;
    // Going from new to old keeps the newest backup of each period. With 2 daily, 1 weekly and 1
    // monthly slot and one backup a day from Wednesday back to Saturday, Wednesday and Tuesday
    // fill the days, Monday the week and Sunday the month; Saturday is deleted.
    for (const auto& backup : backups) {
        // The size is tested before the insert, so a full tier takes no further key and the backup
        // moves on to the next tier. So does one whose day is already held.
        if (days.size() < daily && days.insert(calendar.dayKey(backup.creationDate)).second) {
            retained.insert(backup.url);
            continue;
        }
        if (weeks.size() < weekly && weeks.insert(calendar.weekKey(backup.creationDate)).second) {
            retained.insert(backup.url);
            continue;
        }
        if (months.size() < monthly && months.insert(calendar.monthKey(backup.creationDate)).second)
            retained.insert(backup.url);
    }
    // Slots left over go to the newest backups not yet kept. With the same 2, 1 and 1 slots and
    // five backups from a single day, the tiers keep three, this loop adds the fourth, and the
    // fifth is deleted.
    for (const auto& backup : backups) {
        if (retained.size() >= total)
            break;
        retained.insert(backup.url);
    }
    for (const auto& backup : backups) {
        if (retained.contains(backup.url))
            continue;
        // A file that cannot be deleted is passed over; the next pruning lists it again.
        if (QFile::remove(backup.url))
            qCInfo(log::settingsBackup, "Deleted old backup: %s", qUtf8Printable(backup.filename));
    }
}

// ---- restore and recovery ----

void SettingsBackupManager::restore(const QString& path, UserSettings* liveSettings)
{
    QString readError;
    const auto bytes = SettingsBackupFile::read(path, &readError);
    if (!bytes)
        throw BackupReadError(readError.toStdString());
    restoreDocument(*bytes, QFileInfo(path).fileName(), liveSettings);
}

void SettingsBackupManager::restoreDocument(const QByteArray& bytes, const QString& name, UserSettings* liveSettings)
{
    // Decoding comes first because it may throw: a damaged document then leaves the flag, the
    // pending write and the stored settings as they were.
    auto restored = decodeDetached(bytes);

    // From here on nothing may write the settings in memory over the restored document.
    setRestoring(true);
    if (liveSettings)
        liveSettings->cancelPendingWrite();
    // The document must go to the store the live settings use; the standard defaults serve only
    // when there are no live settings or they have no store.
    const std::shared_ptr<UserDefaults> defaults =
        liveSettings && liveSettings->store() ? liveSettings->store() : UserDefaults::standard();

    // The stored document counts as the current state. If there is none, or it does not decode,
    // this stays null and the restored bytes are stored unchanged.
    std::unique_ptr<UserSettings> current;
    if (const auto stored = defaults->data(QLatin1String(UserSettings::kUserDefaultsKey))) {
        try {
            current = decodeDetached(*stored);
        } catch (const DecodingError&) {
        }
    }
    QByteArray document = bytes;
    if (current) {
        // Has to come before the store is overwritten. It also prunes, which may delete the very
        // file being restored, but its bytes are already in memory. The restore goes on whether or
        // not this backup could be made.
        createBackup(*current, QLatin1String(reasonBeforeRestore));
        stampRestoreAsLocalChange(*restored, *current);
        try {
            document = restored->encoded();
        } catch (const std::exception&) {
            // If the stamped document cannot be encoded, the backup's own bytes are restored
            // without the new revisions.
            document = bytes;
        }
    }
    defaults->setData(QLatin1String(UserSettings::kUserDefaultsKey), document);
    defaults->synchronize();
    qCInfo(log::settingsBackup, "Successfully restored UserSettings from backup: %s", qUtf8Printable(name));
}

// Must run before the stored value is replaced, as recover() and recoverNewer() do. A value that
// decodes needs no keeping, and a missing one leaves nothing to keep.
void SettingsBackupManager::keepUnreadableStoredSettings(UserDefaults& userDefaults)
{
    const QString key = QLatin1String(UserSettings::kUserDefaultsKey);
    if (!userDefaults.contains(key))
        return;
    QByteArray bytes;
    if (const auto data = userDefaults.data(key)) {
        try {
            decodeDetached(*data);
            return;
        } catch (const DecodingError&) {
            bytes = *data;
        }
    } else if (const auto value = userDefaults.value(key)) {
        // A value of another type is no settings document the load can use either.
        try {
            bytes = dumpJson(*value);
        } catch (const std::exception&) {
            return;
        }
    }
    // The same damaged bytes are kept once, not again at every start that meets them.
    for (const auto& backup : getBackups())
        if (backup.reason == QLatin1String(reasonUnreadable) && SettingsBackupFile::read(backup.url) == bytes)
            return;
    if (const auto fileName = createBackupFromData(bytes, QLatin1String(reasonUnreadable)))
        qCInfo(log::settingsBackup, "Kept unreadable stored settings as backup: %s", qUtf8Printable(*fileName));
}

std::unique_ptr<UserSettings> SettingsBackupManager::recover(const std::shared_ptr<UserDefaults>& userDefaults)
{
    if (!userDefaults)
        return nullptr;
    std::optional<BackupInfo> winner;
    QByteArray winnerBytes;
    if (const auto backups = listBackups()) {
        for (const auto& backup : *backups) {
            const auto bytes = SettingsBackupFile::read(backup.url);
            if (!bytes)
                continue;
            try {
                // Only a test, its result dropped; the winner is decoded again below together with
                // the defaults.
                decodeDetached(*bytes);
            } catch (const DecodingError& e) {
                qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
                continue;
            }
            winner = backup;
            winnerBytes = *bytes;
            break;
        }
    }

    // Runs after the winner's bytes are in memory, because making a backup prunes and could delete
    // the winner's file. It also runs when no backup was usable, so the damaged bytes are kept
    // either way.
    keepUnreadableStoredSettings(*userDefaults);
    if (!winner)
        return nullptr;
    auto settings = UserSettings::decoded(winnerBytes, userDefaults);
    if (!settings)
        return nullptr;
    undateAhead(*settings);
    userDefaults->setData(QLatin1String(UserSettings::kUserDefaultsKey), winnerBytes);
    userDefaults->synchronize();
    qCInfo(log::userSettings, "Recovered UserSettings from backup: %s", qUtf8Printable(winner->filename));
    settings->recoveredFromBackup = winner->filename;
    return settings;
}

// Uses a manager of its own for this one call, so neither the shared manager nor its mutex is
// involved.
std::unique_ptr<UserSettings> SettingsBackupManager::recoverFromLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                           const std::optional<QString>& backupDirectory)
{
    SettingsBackupManager manager(SettingsBackupLocation::resolve(backupDirectory, SettingsBackupLocation::currentIdentity(),
                                                                  SettingsBackupLocation::defaultApplicationSupportRoot()));
    return manager.recover(userDefaults);
}

SettingsSyncHooks::NewestBackup SettingsBackupManager::recoverNewer(const std::shared_ptr<UserDefaults>& userDefaults,
                                                                    std::optional<std::uint64_t> above)
{
    SettingsSyncHooks::NewestBackup answer;
    if (!userDefaults)
        return answer;
    // The revision counts every change, so it orders backups where their dates may not (a clock
    // set back, a file copied). Among equal revisions the listing's order (newest first) decides.
    // A revision more than a day past the clock and the file's was stamped while the clock ran
    // ahead: it tells nothing of which is newer, so such a backup ranks below every other and never
    // above the file.
    const auto rank = [&](const UserSettings& settings) {
        // The higher of the profile's revision and the newest stamp among its settings, so a
        // backup is not ranked too low when one of the two lags behind.
        const std::uint64_t revision = std::max(settings.portableProfileRevision, portableRevisions::highestHeld(settings));
        return revision > portableRevisions::counterLimit(portableRevisions::wallStamp(), above.value_or(0)) ? 0 : revision;
    };
    std::optional<BackupInfo> winner;
    QByteArray winnerBytes;
    std::uint64_t winnerRevision = 0;
    if (const auto backups = listBackups()) {
        for (const auto& backup : *backups) {
            const auto bytes = SettingsBackupFile::read(backup.url);
            if (!bytes)
                continue;
            std::unique_ptr<UserSettings> decoded;
            try {
                const QuietTimeoutChecks quiet; // logged when the winner is read for real
                decoded = decodeDetached(*bytes);
            } catch (const DecodingError& e) {
                qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
                continue;
            }
            // Only a higher rank replaces the winner: with ranks 90, 120 and 120 in listing order,
            // the second backup wins and the third is passed over.
            if (winner && rank(*decoded) <= winnerRevision)
                continue;
            winner = backup;
            winnerBytes = *bytes;
            winnerRevision = rank(*decoded);
            // Follows the winner and is set before the comparison with `above`, so the caller
            // learns it even when no settings are handed back.
            answer.onboardingCompleted = decoded->hasCompletedOnboarding.get();
        }
    }
    if (!winner)
        return answer;
    // Equal is not newer: with `above` at 120, a backup at 120 is left alone and one at 121 is
    // taken. Rank 0 can never pass here, but without `above` even such a backup is used.
    if (above && winnerRevision <= *above) {
        qCInfo(log::userSettings, "the newest backup (%s, revision %llu) is not newer than the settings read from the damaged file",
               qUtf8Printable(winner->filename), static_cast<unsigned long long>(winnerRevision));
        return answer;
    }
    // Reached only once a backup is about to replace the stored value; the returns above leave the
    // store as it is.
    keepUnreadableStoredSettings(*userDefaults);
    answer.settings = UserSettings::decoded(winnerBytes, userDefaults);
    if (!answer.settings)
        return answer;
    undateAhead(*answer.settings);
    userDefaults->setData(QLatin1String(UserSettings::kUserDefaultsKey), winnerBytes);
    userDefaults->synchronize();
    // The name is filled in only together with the settings, after the backup has been stored.
    answer.name = winner->filename;
    qCInfo(log::userSettings, "Recovered UserSettings from backup: %s (revision %llu)", qUtf8Printable(winner->filename),
           static_cast<unsigned long long>(winnerRevision));
    return answer;
}

SettingsSyncHooks::NewestBackup SettingsBackupManager::recoverNewerLocalBackup(std::shared_ptr<UserDefaults> userDefaults,
                                                                              const std::optional<QString>& backupDirectory,
                                                                              std::optional<std::uint64_t> above)
{
    SettingsBackupManager manager(SettingsBackupLocation::resolve(backupDirectory, SettingsBackupLocation::currentIdentity(),
                                                                  SettingsBackupLocation::defaultApplicationSupportRoot()));
    return manager.recoverNewer(userDefaults, above);
}

} // namespace orvo
