#include "settings/UserSettings.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SettingsSyncHooks.h"

#include "platform/Json.h"
#include "platform/PerformanceDiagnostics.h"
#include "platform/StringTables.h"
#include "platform/JsonMerge.h"
#include "platform/Logging.h"
#include "platform/UserDefaults.h"
#include "platform/Ranges.h"

#include <QUuid>

#include <algorithm>
#include <initializer_list>

namespace orvo {

namespace {

constexpr double kSaveCoalescingDelay = 0.2;

std::function<QString(const QString&)>& nameResolver()
{
    static std::function<QString(const QString&)> resolver;
    return resolver;
}

// Exact match on the key, or on its base identifier when the key is a variant.
bool containsKeyOrBase(const std::vector<QString>& list, const QString& key)
{
    if (contains(list, key))
        return true;
    const QString base = AppConfig::baseBundleIdentifier(key);
    return base != key && contains(list, base);
}

bool isZevareBundle(const QString& key) { return key.startsWith(QLatin1String("com.zevare.")); }

std::optional<double> numberOrNothing(const Json& document, std::string_view key)
{
    try {
        return decodeIfPresent<double>(document, key);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

// ---- defaults ----

namespace {
// The file manager is kept for its role: beside the macOS identifier stand the desktop ids of the
// file managers of this platform's desktops.
std::vector<QString> withFileManagers(std::initializer_list<const char*> before, std::initializer_list<const char*> after)
{
    std::vector<QString> list;
    for (const char* id : before)
        list.push_back(QString::fromLatin1(id));
    for (const char* id : {"org.gnome.Nautilus", "nemo", "caja", "thunar", "org.kde.dolphin", "pcmanfm"})
        list.push_back(QString::fromLatin1(id));
    for (const char* id : after)
        list.push_back(QString::fromLatin1(id));
    return list;
}
} // namespace

const std::vector<QString>& UserSettings::defaultWhitelist()
{
    static const std::vector<QString> list = withFileManagers({"com.apple.finder"}, {"com.apple.dt.Xcode", "com.zevare.DesktopClient"});
    return list;
}

const std::vector<QString>& UserSettings::defaultDockAutoQuitExclusions()
{
    static const std::vector<QString> list = withFileManagers({"com.apple.finder"}, {"com.zevare.DesktopClient"});
    return list;
}

const std::vector<QString>& UserSettings::defaultInstantTaskApps()
{
    static const std::vector<QString> list{QStringLiteral("org.flameshot.Flameshot"), QStringLiteral("com.getcleanshot.app"),
                                           QStringLiteral("com.if.Colorpicker")};
    return list;
}

UserSettings::UserSettings() : storedDocument_(std::make_unique<std::optional<Json>>()) {}

UserSettings::~UserSettings() { saveWorkItem_.cancel(); }

// ---- JSON form ----

namespace {

// Older documents kept only a whitelist of two entries and a single exclusion; a document without
// these keys gets those, not today's defaults.
const std::vector<QString>& legacyWhitelistFallback()
{
    static const std::vector<QString> list = withFileManagers({"com.apple.finder"}, {"com.apple.dt.Xcode"});
    return list;
}

const std::vector<QString>& legacyDockExclusionsFallback()
{
    static const std::vector<QString> list = withFileManagers({"com.apple.finder"}, {});
    return list;
}

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The readers a setting names in the table. A setting with an effect is assigned (absent: its
// default) so the effect runs; the others are set quietly, and only when the key holds a value.
// An optional setting reads its value type: null or absent leaves the default in place.
template <typename T>
void readStored(Published<T>& field, const Json& d, const char* key, const T& fallback, bool assigned)
{
    if constexpr (IsOptional<T>::value) {
        if (auto v = decodeIfPresent<typename T::value_type>(d, key))
            field.setQuietly(std::move(*v));
    } else if (assigned) {
        field = decodeIfPresent<T>(d, key).value_or(fallback);
    } else if (auto v = decodeIfPresent<T>(d, key)) {
        field.setQuietly(std::move(*v));
    }
}

// The timeout never fails a document: the legacy key, then the default, stand in for a bad value.
template <typename T>
void readQuitTimeout(Published<T>& field, const Json& d, const char* key, const T& fallback, bool)
{
    if (auto timeout = numberOrNothing(d, key))
        field.setQuietly(*timeout);
    else
        field.setQuietly(numberOrNothing(d, "autoQuitIdleThreshold").value_or(fallback));
}

template <typename T>
void readWhitelist(Published<T>& field, const Json& d, const char* key, const T&, bool)
{
    field.setQuietly(decodeIfPresent<T>(d, key).value_or(legacyWhitelistFallback()));
}

template <typename T>
void readDockExclusions(Published<T>& field, const Json& d, const char* key, const T&, bool)
{
    field.setQuietly(decodeIfPresent<T>(d, key).value_or(legacyDockExclusionsFallback()));
}

template <typename T>
void readRules(Published<T>& field, const Json& d, const char* key, const T& fallback, bool)
{
    auto configs = decodeIfPresent<T>(d, key).value_or(fallback);
    for (auto& [ruleKey, config] : configs)
        config = config.normalizedWindowRuleConfig();
    field = std::move(configs);
}

template <typename T>
void readRecord(T& field, const Json& d, const char* key)
{
    if constexpr (IsOptional<T>::value) {
        if (auto v = decodeIfPresent<typename T::value_type>(d, key))
            field = std::move(*v);
    } else if (auto v = decodeIfPresent<T>(d, key)) {
        field = std::move(*v);
    }
}

// Optional values are left out when absent, never written as null.
template <typename T>
void writeValue(Json& d, const char* key, const T& value)
{
    if constexpr (IsOptional<T>::value)
        encodeIfPresent(d, key, value);
    else
        d[key] = encodeJson(value);
}

} // namespace

std::unique_ptr<UserSettings> UserSettings::fromJson(const Json& d, std::shared_ptr<UserDefaults> liveStore)
{
    if (!d.is_object())
        throwTypeMismatch("object", d);

    // A document is checked in full before a live object sees any of it: a document that is rejected
    // halfway must not have switched diagnostics or requested saves.
    if (liveStore) {
        const QuietTimeoutChecks quiet;
        (void)fromJson(d, nullptr);
    }

    auto s = std::make_unique<UserSettings>();
    if (liveStore)
        s->attach(std::move(liveStore));
    s->decodingDocument_ = true;

#define ORVO_READ_SETTING(T, name, key, def, check, effect, read, scope, page) \
    read<T>(s->name, d, key, def, !std::is_null_pointer_v<decltype(effect)>);
#define ORVO_READ_RECORD(T, name, key, def) readRecord(s->name, d, key);
#define ORVO_READ_RETIRED(T, key) (void)decodeIfPresent<T>(d, key);
    ORVO_USER_SETTINGS(ORVO_READ_SETTING, ORVO_READ_RECORD, ORVO_READ_RETIRED)
#undef ORVO_READ_SETTING
#undef ORVO_READ_RECORD
#undef ORVO_READ_RETIRED
    // Stamps days ahead may be this device's own, made before its clock was set back where Orvo
    // could not see it: sync dates them anew when it starts. None stands past every possible time.
    portableRevisions::clampImpossibleRevisions(*s);

    // Documents from before mouse triggers name only the button.
    if (!s->windowHUDMouseTrigger.get()) {
        switch (s->windowHUDMouseButton.get()) {
        case WindowHUDMouseButton::none: break;
        case WindowHUDMouseButton::middle: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{2, 0}); break;
        case WindowHUDMouseButton::sideBack: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{3, 0}); break;
        case WindowHUDMouseButton::sideForward: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{4, 0}); break;
        }
    }

    // Saves requested along the way saw only part of the document (and not yet its snapshot), so
    // the comparison is made once, against the whole of it: a document without a snapshot becomes
    // the baseline instead of a local change.
    s->decodingDocument_ = false;
    if (s->pendingSave_)
        s->bumpPortableProfileRevisionsForLocalChanges();
    return s;
}

Json UserSettings::toJson() const
{
    Json d = Json::object();
#define ORVO_WRITE_SETTING(T, name, key, def, check, effect, read, scope, page) writeValue(d, key, name.get());
#define ORVO_WRITE_RECORD(T, name, key, def) writeValue(d, key, name);
#define ORVO_WRITE_RETIRED(T, key)
    ORVO_USER_SETTINGS(ORVO_WRITE_SETTING, ORVO_WRITE_RECORD, ORVO_WRITE_RETIRED)
#undef ORVO_WRITE_SETTING
#undef ORVO_WRITE_RECORD
#undef ORVO_WRITE_RETIRED
    return d;
}

QByteArray UserSettings::encoded() const
{
    const Json document = toJson();
    try {
        return dumpJson(document);
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError(e.what());
    }
}

UserSettings::NotificationSettings JsonCoder<UserSettings::NotificationSettings>::decode(const Json& v)
{
    UserSettings::NotificationSettings n;
    n.notifyInstallerEjected = decodeIfPresent<bool>(v, "notifyInstallerEjected").value_or(true);
    n.notifyQuitFailed = decodeIfPresent<bool>(v, "notifyQuitFailed").value_or(true);
    n.notifySystemEvents = decodeIfPresent<bool>(v, "notifySystemEvents").value_or(true);
    n.notifySmartSuggestions = decodeIfPresent<bool>(v, "notifySmartSuggestions").value_or(true);
    return n;
}

Json JsonCoder<UserSettings::NotificationSettings>::encode(const UserSettings::NotificationSettings& v)
{
    Json out = Json::object();
    out["notifyInstallerEjected"] = v.notifyInstallerEjected;
    out["notifyQuitFailed"] = v.notifyQuitFailed;
    out["notifySystemEvents"] = v.notifySystemEvents;
    out["notifySmartSuggestions"] = v.notifySmartSuggestions;
    return out;
}

// ---- persistence ----

std::unique_ptr<UserSettings> UserSettings::decoded(const QByteArray& data, std::shared_ptr<UserDefaults> liveStore)
{
    try {
        return fromJson(parseJsonMendingText(data), std::move(liveStore));
    } catch (const DecodingError& e) {
        qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
    } catch (const nlohmann::json::exception& e) {
        qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
    }
    return nullptr;
}

std::unique_ptr<UserSettings> UserSettings::load(std::shared_ptr<UserDefaults> userDefaults, const std::optional<QString>& backupDirectory)
{
    if (userDefaults->setAsideAtStart())
        return loadFromDamagedFile(std::move(userDefaults), backupDirectory);
    const QString key = QString::fromLatin1(kUserDefaultsKey);
    if (auto data = userDefaults->data(key)) {
        if (auto settings = decoded(*data, userDefaults)) {
            // Bytes that are no UTF-8 were read as U+FFFD, and the ids holding them refused one by
            // one: the file is kept as it was found before a save writes the rest back.
            if (mendedJsonText(*data))
                userDefaults->keepCopyOfFile(QStringLiteral("the stored settings hold text that is no valid UTF-8"));
            return settings;
        }
        qCCritical(log::userSettings, "Failed to decode UserSettings from saved defaults. Attempting local backup recovery.");
    } else {
        qCInfo(log::userSettings, "No saved settings found. Checking local backups before using defaults.");
    }
    // A stored value that is no usable document: the whole defaults file is copied aside as it is,
    // before recovery or a save replaces the value (its other keys stay in use).
    const bool hadRecord = userDefaults->contains(key);
    if (hadRecord)
        userDefaults->keepCopyOfFile(QStringLiteral("the stored settings cannot be decoded"));

    // The user is told once when the settings come from a backup because the file held none, or
    // when something Orvo cannot read stands in the file's place.
    std::optional<LoadRepair> repair;
    if (const auto& blocked = userDefaults->blockedAtStart(); blocked && blocked->newlyBlocked) {
        repair.emplace();
        repair->cause = LoadRepair::Cause::blocked;
        repair->blockage = blocked->kind == UserDefaults::Blocked::Kind::folder     ? LoadRepair::Blockage::folder
                           : blocked->kind == UserDefaults::Blocked::Kind::notAFile ? LoadRepair::Blockage::notAFile
                                                                                    : LoadRepair::Blockage::unreadable;
        repair->blockedDetail = blocked->detail;
        repair->savedIn = blocked->savedIn;
    } else if (!hadRecord && !blocked && userDefaults->isPersistent()) {
        repair.emplace();
        repair->cause = LoadRepair::Cause::missing;
    }
    if (repair)
        repair->file = userDefaults->filePath();

    // Recovery hands back the backup decoded live against this store.
    auto settings = recoverFromLocalBackup(userDefaults, backupDirectory);
    if (settings && repair) {
        repair->settingsFrom = LoadRepair::Source::backup;
        repair->backupName = settings->recoveredFromBackup;
        repair->onboardingCompleted = settings->hasCompletedOnboarding.get();
    }
    if (!settings) {
        qCInfo(log::userSettings, "No usable saved settings or local backup found. Using defaults.");
        settings = std::make_unique<UserSettings>();
        settings->attach(std::move(userDefaults));
        // A first start: nothing to tell.
        if (repair && repair->cause == LoadRepair::Cause::missing)
            repair.reset();
        if (repair)
            repair->settingsFrom = LoadRepair::Source::defaults;
    }
    settings->repairAtLoad = std::move(repair);
    return settings;
}

std::unique_ptr<UserSettings> UserSettings::loadFromDamagedFile(std::shared_ptr<UserDefaults> userDefaults,
                                                               const std::optional<QString>& backupDirectory)
{
    const UserDefaults::SetAside& aside = *userDefaults->setAsideAtStart();
    LoadRepair repair{aside.keptAs, aside.newlyKept, aside.kept, aside.leftOut};

    // The record read from the damaged file, first without effects: a backup may be newer.
    const QString key = QString::fromLatin1(kUserDefaultsKey);
    const auto data = userDefaults->data(key);
    std::unique_ptr<UserSettings> fromFile;
    if (data) {
        try {
            const QuietTimeoutChecks quiet; // logged when it is read for real
            fromFile = fromJson(parseJsonMendingText(*data));
        } catch (const std::exception& e) { // DecodingError, or the library's errors
            qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
        }
    }
    if (fromFile) {
        repair.onboardingCompleted = fromFile->hasCompletedOnboarding.get();
        qCInfo(log::userSettings, "the settings were read from the damaged settings file (revision %llu)",
               static_cast<unsigned long long>(fromFile->portableProfileRevision));
    } else {
        qCCritical(log::userSettings, "the damaged settings file holds no readable settings. Attempting local backup recovery.");
    }

    // A backup stands in where the file's settings are lost, or older than it by their revision.
    std::unique_ptr<UserSettings> settings;
    if (const auto& recover = SettingsSyncHooks::shared().recoverNewerBackup) {
        auto newest = recover(userDefaults, backupDirectory,
                              fromFile ? std::optional<std::uint64_t>(fromFile->portableProfileRevision) : std::nullopt);
        repair.onboardingCompleted = repair.onboardingCompleted || newest.onboardingCompleted;
        if (newest.settings) {
            settings = std::move(newest.settings);
            repair.settingsFrom = LoadRepair::Source::backup;
            repair.backupName = newest.name;
        }
    }
    if (!settings && fromFile)
        settings = decoded(*data, userDefaults);
    if (!settings) {
        qCInfo(log::userSettings, "No usable saved settings or local backup found. Using defaults.");
        settings = std::make_unique<UserSettings>();
        settings->attach(std::move(userDefaults));
        repair.settingsFrom = LoadRepair::Source::defaults;
    }
    settings->repairAtLoad = std::move(repair);
    return settings;
}

namespace {

std::optional<Json> storedRecord(const UserDefaults& store, bool* mended = nullptr)
{
    const auto data = store.data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
    if (!data)
        return std::nullopt;
    try {
        return parseJsonMendingText(*data, mended);
    } catch (const std::exception&) { // DecodingError, or the library's errors
        return std::nullopt;
    }
}

// A stored record as this program writes it. Another program may write the same settings in a
// shorter form (a rule with only some of its keys); compared with the settings in memory, every
// difference of form would count as a change made here and be written back over that program's
// later edits.
std::optional<Json> inOwnForm(std::optional<Json> record)
{
    if (!record)
        return record;
    try {
        const QuietTimeoutChecks quiet; // logged when the record was read for real
        return UserSettings::fromJson(*record)->toJson();
    } catch (const std::exception&) { // DecodingError, EncodingError or the library's errors
        return record;
    }
}

template <typename T>
void adopt(Published<T>& field, const Published<T>& other)
{
    if (!(field.get() == other.get()))
        field = other.get();
}

} // namespace

void UserSettings::attach(std::shared_ptr<UserDefaults> store)
{
    store_ = std::move(store);
    *storedDocument_ = store_ ? inOwnForm(storedRecord(*store_)) : std::nullopt;
    storeChanges_ = store_ ? store_->changedElsewhere.subscribe([this](const std::vector<QString>& keys) {
        if (contains(keys, QString::fromLatin1(kUserDefaultsKey)))
            takeInStoredSettings();
    })
                           : Subscription();
}

void UserSettings::takeInStoredSettings()
{
    // A restore owns the stored document until the application restarts.
    if (!isLive() || SettingsSyncHooks::shared().restoring())
        return;
    bool mended = false;
    const auto theirs = storedRecord(*store_, &mended);
    if (mended)
        store_->keepCopyOfFile(QStringLiteral("the settings another program stored hold text that is no valid UTF-8"));
    std::unique_ptr<UserSettings> incoming;
    if (theirs) {
        try {
            incoming = fromJson(*theirs);
        } catch (const std::exception& e) { // DecodingError, or the library's errors
            qCCritical(log::userSettings, "the settings another program stored cannot be decoded: %s", e.what());
        }
    }
    if (!incoming) {
        if (!store_->contains(QString::fromLatin1(kUserDefaultsKey)))
            return; // removed there: the next save writes these again
        // Kept as found, then mended from the settings in memory, as a damaged file is at the start.
        store_->keepCopyOfFile(QStringLiteral("the stored settings another program wrote cannot be decoded"));
        pendingSave_ = true;
        writeNow(true);
        return;
    }
    Json mine;
    try {
        mine = toJson();
    } catch (const EncodingError&) {
        mine = *theirs;
    }
    // Nothing stored before: this object started from the defaults.
    const std::optional<Json> base = *storedDocument_ ? *storedDocument_ : std::optional<Json>(UserSettings().toJson());
    const auto merged = mergeJson(base, mine, theirs);
    try {
        *storedDocument_ = incoming->toJson();
    } catch (const EncodingError&) {
        *storedDocument_ = theirs;
    }
    if (merged && *merged != *theirs) {
        try {
            const QuietTimeoutChecks quiet; // logged when theirs was read
            incoming = fromJson(*merged);
        } catch (const std::exception& e) {
            qCWarning(log::userSettings, "the settings changed here do not merge with those stored by another program (%s); theirs are taken",
                      e.what());
        }
    }
    {
        const bool wasTakingIn = std::exchange(takingInStoredSettings_, true);
        // Stamps past any this device could have issued by its clock (a copy of the file from while
        // it ran ahead, from another time or home, a planted one) date nothing: what the file changes
        // is stamped below as a change made now.
        portableRevisions::clampRevisions(
            *incoming, std::max(portableRevisions::wallStamp(), portableRevisions::highestHeld(*this)) + portableRevisions::kClockTolerance, 1,
            portableProfileDeviceID);
        // The stored revisions date nothing here: an older copy of the file put back, or a dotfile
        // tool's, carries those of a state this device has left, perhaps of edits it lost since. Its
        // own revisions and its record of what was last stamped stay, so what the file changed is
        // stamped below as a change made now, and a value the file left as it was stays dated as
        // before. Its next stamp still comes after every stamp the file holds.
        incoming->portableProfileRevision = std::max(incoming->portableProfileRevision, portableProfileRevision);
        incoming->portableProfileDeviceID = portableProfileDeviceID;
        incoming->portableProfileFieldRevisions = portableProfileFieldRevisions;
        incoming->portableProfileItemRevisions = portableProfileItemRevisions;
        if (portableProfileLocalSnapshotData)
            incoming->portableProfileLocalSnapshotData = portableProfileLocalSnapshotData;
        if (portableProfileUpdatedAt.get() && (!incoming->portableProfileUpdatedAt.get() || *incoming->portableProfileUpdatedAt.get() < *portableProfileUpdatedAt.get()))
            incoming->portableProfileUpdatedAt = portableProfileUpdatedAt.get();
        adoptFieldsOf(*incoming);
        takingInStoredSettings_ = wasTakingIn;
    }
    qCInfo(log::userSettings, "took in the settings another program stored%s",
           pendingSave_ || (merged && *merged != *theirs) ? ", with the changes made here on top" : "");
    // What this object changed and the store does not hold yet is written as before.
    if (merged && *merged != *theirs && !pendingSave_ && !store_->hasUnsavedChange(QString::fromLatin1(kUserDefaultsKey)))
        save();
    // While sync is on, a portable change made there is a change made on this device: it gets its
    // revisions and travels like one made here. (The stored snapshot is the one before that edit.)
    // Without sync there is nothing to record, and the edit stays as its writer left it.
    else if (enableCloudSync.get() && portableRevisions::hasUnrecordedChange(*this))
        save();
}

void UserSettings::adoptFieldsOf(const UserSettings& o)
{
#define ORVO_ADOPT_SETTING(T, name, key, def, check, effect, read, scope, page) adopt(name, o.name);
#define ORVO_ADOPT_RECORD(T, name, key, def) name = o.name;
#define ORVO_ADOPT_RETIRED(T, key)
    ORVO_USER_SETTINGS(ORVO_ADOPT_SETTING, ORVO_ADOPT_RECORD, ORVO_ADOPT_RETIRED)
#undef ORVO_ADOPT_SETTING
#undef ORVO_ADOPT_RECORD
#undef ORVO_ADOPT_RETIRED
}

void UserSettings::save()
{
    // Values taken in from the store are already stored: no write, and no local change to record.
    if (takingInStoredSettings_ || SettingsSyncHooks::shared().restoring() || !isLive())
        return;
    if (isApplyingPortableProfile) {
        pendingSaveSuppressesSideEffects_ = true;
    } else if (!decodingDocument_) {
        // A change of the user's own is uploaded, even if bookkeeping waits in the same write.
        pendingSaveSuppressesSideEffects_ = false;
        bumpPortableProfileRevisionsForLocalChanges();
    }
    pendingSave_ = true;
    scheduleWrite();
}

void UserSettings::scheduleWrite()
{
    if (saveWorkItem_)
        return;
    std::weak_ptr<bool> alive = alive_;
    saveWorkItem_ = Scheduler::main().after(kSaveCoalescingDelay, [this, alive] {
        if (alive.lock())
            writeNow(true);
    });
}

void UserSettings::saveBookkeeping()
{
    if (takingInStoredSettings_ || SettingsSyncHooks::shared().restoring() || !isLive())
        return;
    if (!pendingSave_)
        pendingSaveSuppressesSideEffects_ = true;
    pendingSave_ = true;
    scheduleWrite();
}

void UserSettings::cancelPendingWrite()
{
    saveWorkItem_.cancel();
    saveWorkItem_ = {};
    pendingSave_ = false;
    pendingSaveSuppressesSideEffects_ = false;
}

void UserSettings::writeNow(bool schedulingSideEffects)
{
    saveWorkItem_.cancel();
    saveWorkItem_ = {};
    // A restore owns the stored document until the application restarts.
    if (SettingsSyncHooks::shared().restoring() || !isLive()) {
        pendingSave_ = false;
        pendingSaveSuppressesSideEffects_ = false;
        return;
    }
    if (!pendingSave_)
        return;
    pendingSave_ = false;
    const bool suppressed = std::exchange(pendingSaveSuppressesSideEffects_, false);

    QByteArray data;
    try {
        data = encoded();
    } catch (const EncodingError& e) {
        qCCritical(log::userSettings, "Failed to encode UserSettings: %s", e.what());
        return;
    }
    store_->setData(QString::fromLatin1(kUserDefaultsKey), data);
    if (!store_->hasUnsavedChange(QString::fromLatin1(kUserDefaultsKey)))
        *storedDocument_ = storedRecord(*store_);

    if (isApplyingPortableProfile || suppressed)
        return;
    pendingSideEffects_ = true;
    if (schedulingSideEffects) {
        std::weak_ptr<bool> alive = alive_;
        Scheduler::main().post([this, alive] {
            if (alive.lock())
                performPendingSideEffects();
        });
    }
}

void UserSettings::performPendingSideEffects()
{
    if (!pendingSideEffects_ || SettingsSyncHooks::shared().restoring())
        return;
    pendingSideEffects_ = false;
    const auto& hooks = SettingsSyncHooks::shared();
    if (hooks.performAutoBackup)
        hooks.performAutoBackup(*this);
    if (enableCloudSync.get() && hooks.syncUpProfile)
        hooks.syncUpProfile();
}

void UserSettings::flushForTermination()
{
    writeNow(false);
    // A write that failed earlier is still kept by the store: this is its last chance.
    if (store_ && store_->hasUnsavedChange(QString::fromLatin1(kUserDefaultsKey)) && !store_->flush())
        qCCritical(log::userSettings, "the settings could not be written before quitting; the last changes are lost");
    performPendingSideEffects();
}

bool UserSettings::hasPendingSave() const
{
    return pendingSave_ || (store_ && store_->hasUnsavedChange(QString::fromLatin1(kUserDefaultsKey)));
}

// ---- change effects ----

void UserSettings::saveIfLive()
{
    if (isLive())
        save();
}

void UserSettings::onDockWindowlessChanged(bool previous, bool current)
{
    if (!isLive() || previous == current)
        return;
    qCInfo(log::userSettings, "[dock_windowless] setting changed: enabled=%s, exclusions=%lld", current ? "true" : "false",
           static_cast<long long>(dockAutoQuitExclusions->size()));
}

void UserSettings::onPerformanceDiagnosticsWritten(bool, bool current)
{
    if (isLive())
        PerformanceDiagnostics::shared().setEnabled(current);
}

void UserSettings::onCloudSyncWritten(bool previous, bool current)
{
    if (!isLive())
        return;
    if (previous != current) {
        // Runs after the current write; it passes on whatever the switch holds by then.
        std::weak_ptr<bool> alive = alive_;
        Scheduler::main().post([this, alive] {
            if (alive.lock() && SettingsSyncHooks::shared().setCloudSyncEnabled)
                SettingsSyncHooks::shared().setCloudSyncEnabled(enableCloudSync.get());
        });
    }
    save();
}

// ---- queries ----

std::optional<AppConfig> UserSettings::config(const QString& key) const
{
    const auto& configs = appConfigs.get();
    if (auto it = configs.find(key); it != configs.end())
        return it->second;
    const QString base = baseBundleId(key);
    if (base != key)
        if (auto it = configs.find(base); it != configs.end())
            return it->second;
    return std::nullopt;
}

bool UserSettings::isWhitelisted(const QString& key) const
{
    return isZevareBundle(key) || containsKeyOrBase(whitelist.get(), key);
}

bool UserSettings::isBlacklisted(const QString& key) const
{
    return !isZevareBundle(key) && containsKeyOrBase(blacklist.get(), key);
}

bool UserSettings::isInstantTask(const QString& key) const { return containsKeyOrBase(instantTaskApps.get(), key); }

bool UserSettings::isDockAutoQuitExcluded(const QString& key) const { return containsKeyOrBase(dockAutoQuitExclusions.get(), key); }

bool UserSettings::hasActiveWindowRule(const QString& key) const
{
    const auto rule = config(key);
    return rule && rule->hasActiveWindowRule();
}

QString UserSettings::baseBundleId(const QString& key) { return AppConfig::baseBundleIdentifier(key); }

AppConfig UserSettings::storedOrNewConfig(const std::optional<QString>& bundleIdentifier, const QString& name) const
{
    if (!bundleIdentifier)
        return AppConfig(QStringLiteral("unknown"), name);
    const auto& configs = appConfigs.get();
    if (auto it = configs.find(*bundleIdentifier); it != configs.end())
        return it->second;
    return AppConfig(*bundleIdentifier, name);
}

void UserSettings::setNameResolver(std::function<QString(const QString&)> resolver) { nameResolver() = std::move(resolver); }

QString UserSettings::resolveName(const QString& key)
{
    if (const auto& resolver = nameResolver()) {
        QString name = resolver(key);
        if (!name.isEmpty())
            return name;
    }
    return key;
}

// ---- edits ----

void UserSettings::toggleWhitelist(const QString& key) { toggleList(key, true); }
void UserSettings::toggleBlacklist(const QString& key) { toggleList(key, false); }

void UserSettings::toggleList(const QString& key, bool whitelistSide)
{
    auto& own = whitelistSide ? whitelist : blacklist;
    auto& other = whitelistSide ? blacklist : whitelist;
    const auto eraseFirst = [&key](std::vector<QString>& list) {
        if (auto it = std::find(list.begin(), list.end(), key); it != list.end())
            list.erase(it);
    };

    const bool added = !contains(own.get(), key);
    if (added) {
        own.modify([&key](std::vector<QString>& list) { list.push_back(key); });
        if (contains(other.get(), key))
            other.modify(eraseFirst);
    } else {
        own.modify(eraseFirst);
    }

    if (activityHistoryRecorder) {
        struct Texts {
            const char* added;
            const char* addedDetail;
            const char* removed;
            const char* removedDetail;
        };
        static constexpr Texts whitelistTexts{"Added %@ to Whitelist", "Apps in Whitelist are kept running instead of being auto-closed.",
                                              "Removed %@ from Whitelist", "Orvo can auto-close this app again when its other rules allow it."};
        static constexpr Texts blacklistTexts{"Added %@ to Blacklist", "Apps in Blacklist are treated as preferred auto-close targets.",
                                              "Removed %@ from Blacklist", "Orvo will stop treating this app as always eligible for auto-close."};
        const Texts& texts = whitelistSide ? whitelistTexts : blacklistTexts;
        const QString name = resolveName(key);

        using Event = ActivityHistoryEvent;
        activityHistoryRecorder(Event::make({
            .bundleId = key,
            .appName = name,
            .category = Event::Category::ruleChange,
            .action = Event::Action::ruleChanged,
            .outcome = Event::Outcome::info,
            .reasonCode = whitelistSide ? Event::ReasonCode::whitelistRule : Event::ReasonCode::blacklistRule,
            // Plain substitution: the name is outside text and is never read as a format.
            .message = fillObjectPlaceholder(localizedString(QString::fromUtf8(added ? texts.added : texts.removed)), name),
            .details = localizedString(QString::fromUtf8(added ? texts.addedDetail : texts.removedDetail)),
            .source = Event::Source::settings,
        }));
    }
    save();
}

void UserSettings::toggleAppVisibility(const QString& key)
{
    objectWillChange.emit();
    AppConfig rule = config(key).value_or(AppConfig(key, resolveName(key)));
    rule.isHidden = !rule.isHidden;
    updateConfig(rule);
}

bool UserSettings::updateConfig(const AppConfig& config)
{
    objectWillChange.emit();
    AppConfig normalized = config.normalizedWindowRuleConfig();
    // The write's own effect requests the save.
    appConfigs.modify([&normalized](std::map<QString, AppConfig>& configs) {
        const QString key = normalized.bundleIdentifier;
        configs.insert_or_assign(key, std::move(normalized));
    });
    return true;
}

void UserSettings::removeConfig(const QString& key)
{
    objectWillChange.emit();
    appConfigs.modify([&key](std::map<QString, AppConfig>& configs) { configs.erase(key); });
}

void UserSettings::replaceAppConfigs(const std::map<QString, AppConfig>& configs)
{
    objectWillChange.emit();
    std::map<QString, AppConfig> normalized;
    for (const auto& [key, config] : configs)
        normalized.emplace(key, config.normalizedWindowRuleConfig());
    appConfigs = std::move(normalized);
}

void UserSettings::addDockAutoQuitExclusion(const QString& key)
{
    if (contains(dockAutoQuitExclusions.get(), key))
        return;
    dockAutoQuitExclusions.modify([&key](std::vector<QString>& list) {
        list.push_back(key);
        std::sort(list.begin(), list.end());
    });
    qCInfo(log::userSettings, "[dock_windowless] added exclusion: %s (%s); total=%lld", qUtf8Printable(key), qUtf8Printable(resolveName(key)),
           static_cast<long long>(dockAutoQuitExclusions->size()));
    save();
}

void UserSettings::removeDockAutoQuitExclusion(const QString& key)
{
    if (!contains(dockAutoQuitExclusions.get(), key))
        return;
    dockAutoQuitExclusions.modify([&key](std::vector<QString>& list) { list.erase(std::find(list.begin(), list.end(), key)); });
    qCInfo(log::userSettings, "[dock_windowless] removed exclusion: %s (%s); total=%lld", qUtf8Printable(key), qUtf8Printable(resolveName(key)),
           static_cast<long long>(dockAutoQuitExclusions->size()));
    save();
}

} // namespace orvo
