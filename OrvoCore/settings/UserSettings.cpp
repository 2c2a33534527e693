#include "settings/UserSettings.h"
#include "settings/PortableProfileRevisions.h"
#include "settings/SettingsSyncHooks.h"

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

template <typename T>
void readQuietly(Published<T>& field, const Json& document, std::string_view key)
{
    if (auto value = decodeIfPresent<T>(document, key))
        field.setQuietly(std::move(*value));
}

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

UserSettings::UserSettings() : portableProfileDeviceID(uuidString(QUuid::createUuid())) {}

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

    readQuietly(s->resourceDisplayType, d, "resourceDisplayType");
    readQuietly(s->enableAutoQuit, d, "enableAutoQuit");
    s->enableDockWindowlessAutoQuit = decodeIfPresent<bool>(d, "enableDockWindowlessAutoQuit").value_or(false);

    // The timeout never fails a document: the legacy key, then the default, stand in for a bad value.
    if (auto timeout = numberOrNothing(d, "quitTimeout"))
        s->quitTimeout.setQuietly(*timeout);
    else
        s->quitTimeout.setQuietly(numberOrNothing(d, "autoQuitIdleThreshold").value_or(900.0));

    readQuietly(s->enableMemoryPressureBoost, d, "enableMemoryPressureBoost");
    readQuietly(s->ramPressurePercent, d, "ramPressurePercent");
    readQuietly(s->swapPressureBytes, d, "swapPressureBytes");
    readQuietly(s->pressureIdleMultiplier, d, "pressureIdleMultiplier");
    readQuietly(s->enableInstantTask, d, "enableInstantTask");
    readQuietly(s->instantTaskThreshold, d, "instantTaskThreshold");
    readQuietly(s->enableSmartGuards, d, "enableSmartGuards");
    s->enablePerformanceDiagnostics = decodeIfPresent<bool>(d, "enablePerformanceDiagnostics").value_or(false);
    readQuietly(s->enableFullScreenVideoLock, d, "enableFullScreenVideoLock");
    s->whitelist.setQuietly(decodeIfPresent<std::vector<QString>>(d, "whitelist").value_or(legacyWhitelistFallback()));
    readQuietly(s->blacklist, d, "blacklist");
    s->dockAutoQuitExclusions.setQuietly(
        decodeIfPresent<std::vector<QString>>(d, "dockAutoQuitExclusions").value_or(legacyDockExclusionsFallback()));
    readQuietly(s->defaultAppPolicy, d, "autoQuitStrategy");
    readQuietly(s->instantTaskApps, d, "instantTaskApps");
    readQuietly(s->advancedMode, d, "advancedMode");
    readQuietly(s->hideDockIcon, d, "hideDockIcon");
    readQuietly(s->launchAtLogin, d, "launchAtLogin");
    readQuietly(s->appLanguage, d, "appLanguage");
    readQuietly(s->showBackgroundApps, d, "showBackgroundApps");
    readQuietly(s->showHiddenApps, d, "showHiddenApps");
    readQuietly(s->showSystemApps, d, "showSystemApps");
    readQuietly(s->hasCompletedOnboarding, d, "hasCompletedOnboarding");
    readQuietly(s->showUsageTips, d, "showUsageTips");
    s->enableAdvancedProcessDetection = decodeIfPresent<bool>(d, "enableAdvancedProcessDetection").value_or(false);
    readQuietly(s->enableFocusIntegration, d, "enableFocusIntegration");
    s->enableCloudSync = decodeIfPresent<bool>(d, "enableCloudSync").value_or(false);
    readQuietly(s->notificationSettings, d, "notificationSettings");

    // Keys of the retired Finder window rules: read only so that a malformed value still fails.
    (void)decodeIfPresent<bool>(d, "enableFinderWindowRules");
    (void)decodeIfPresent<double>(d, "finderWindowTimeout");
    (void)decodeIfPresent<std::vector<QString>>(d, "finderWhitelist");

    readQuietly(s->enableWindowManager, d, "enableWindowManager");
    readQuietly(s->windowHUDIncludeOtherSpaces, d, "windowHUDIncludeOtherSpaces");
    if (auto v = decodeIfPresent<std::uint16_t>(d, "windowHUDKeyCode"))
        s->windowHUDKeyCode.setQuietly(*v);
    if (auto v = decodeIfPresent<std::uint64_t>(d, "windowHUDModifiers"))
        s->windowHUDModifiers.setQuietly(*v);
    if (auto v = decodeIfPresent<std::uint16_t>(d, "menuBarPopoverKeyCode"))
        s->menuBarPopoverKeyCode.setQuietly(*v);
    if (auto v = decodeIfPresent<std::uint64_t>(d, "menuBarPopoverModifiers"))
        s->menuBarPopoverModifiers.setQuietly(*v);
    readQuietly(s->windowHUDMouseButton, d, "windowHUDMouseButton");
    if (auto v = decodeIfPresent<MouseTrigger>(d, "windowHUDMouseTrigger"))
        s->windowHUDMouseTrigger.setQuietly(*v);
    s->windowHUDFollowMouse = decodeIfPresent<bool>(d, "windowHUDFollowMouse").value_or(false);
    readQuietly(s->windowHUDGroupSpacesByDisplay, d, "windowHUDGroupSpacesByDisplay");
    readQuietly(s->enableExternalControl, d, "enableExternalControl");
    if (auto v = decodeIfPresent<Date>(d, "portableProfileUpdatedAt"))
        s->portableProfileUpdatedAt.setQuietly(*v);
    if (auto v = decodeIfPresent<std::uint64_t>(d, "portableProfileRevision"))
        s->portableProfileRevision = *v;
    if (auto v = decodeIfPresent<QString>(d, "portableProfileDeviceID"))
        s->portableProfileDeviceID = std::move(*v);
    if (auto v = decodeIfPresent<std::map<QString, PortableSettingsProfile::FieldRevision>>(d, "portableProfileFieldRevisions"))
        s->portableProfileFieldRevisions = std::move(*v);
    if (auto v = decodeIfPresent<std::map<QString, PortableSettingsProfile::ItemRevision>>(d, "portableProfileItemRevisions"))
        s->portableProfileItemRevisions = std::move(*v);
    if (auto v = decodeIfPresent<QByteArray>(d, "portableProfileLocalSnapshotData"))
        s->portableProfileLocalSnapshotData = std::move(*v);
    portableRevisions::dropRunawayRevisions(*s);

    // Documents from before mouse triggers name only the button.
    if (!s->windowHUDMouseTrigger.get()) {
        switch (s->windowHUDMouseButton.get()) {
        case WindowHUDMouseButton::none: break;
        case WindowHUDMouseButton::middle: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{2, 0}); break;
        case WindowHUDMouseButton::sideBack: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{3, 0}); break;
        case WindowHUDMouseButton::sideForward: s->windowHUDMouseTrigger.setQuietly(MouseTrigger{4, 0}); break;
        }
    }

    auto configs = decodeIfPresent<std::map<QString, AppConfig>>(d, "appConfigs").value_or(std::map<QString, AppConfig>{});
    for (auto& [key, config] : configs)
        config = config.normalizedWindowRuleConfig();
    s->appConfigs = std::move(configs);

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
    d["resourceDisplayType"] = encodeJson(resourceDisplayType.get());
    d["enableAutoQuit"] = enableAutoQuit.get();
    d["enableDockWindowlessAutoQuit"] = enableDockWindowlessAutoQuit.get();
    d["quitTimeout"] = encodeJson(quitTimeout.get());
    d["enableMemoryPressureBoost"] = enableMemoryPressureBoost.get();
    d["ramPressurePercent"] = encodeJson(ramPressurePercent.get());
    d["swapPressureBytes"] = swapPressureBytes.get();
    d["pressureIdleMultiplier"] = encodeJson(pressureIdleMultiplier.get());
    d["enableInstantTask"] = enableInstantTask.get();
    d["instantTaskThreshold"] = encodeJson(instantTaskThreshold.get());
    d["enableSmartGuards"] = enableSmartGuards.get();
    d["enablePerformanceDiagnostics"] = enablePerformanceDiagnostics.get();
    d["enableFullScreenVideoLock"] = enableFullScreenVideoLock.get();
    d["whitelist"] = encodeJson(whitelist.get());
    d["blacklist"] = encodeJson(blacklist.get());
    d["dockAutoQuitExclusions"] = encodeJson(dockAutoQuitExclusions.get());
    d["autoQuitStrategy"] = encodeJson(defaultAppPolicy.get());
    d["instantTaskApps"] = encodeJson(instantTaskApps.get());
    d["advancedMode"] = advancedMode.get();
    d["hideDockIcon"] = hideDockIcon.get();
    d["launchAtLogin"] = launchAtLogin.get();
    d["appLanguage"] = encodeJson(appLanguage.get());
    d["showBackgroundApps"] = showBackgroundApps.get();
    d["showHiddenApps"] = showHiddenApps.get();
    d["showSystemApps"] = showSystemApps.get();
    d["hasCompletedOnboarding"] = hasCompletedOnboarding.get();
    d["showUsageTips"] = showUsageTips.get();
    d["enableAdvancedProcessDetection"] = enableAdvancedProcessDetection.get();
    d["enableCloudSync"] = enableCloudSync.get();
    d["notificationSettings"] = encodeJson(notificationSettings.get());
    d["enableFocusIntegration"] = enableFocusIntegration.get();
    d["enableWindowManager"] = enableWindowManager.get();
    d["windowHUDIncludeOtherSpaces"] = windowHUDIncludeOtherSpaces.get();
    encodeIfPresent(d, "windowHUDKeyCode", windowHUDKeyCode.get());
    encodeIfPresent(d, "windowHUDModifiers", windowHUDModifiers.get());
    encodeIfPresent(d, "menuBarPopoverKeyCode", menuBarPopoverKeyCode.get());
    encodeIfPresent(d, "menuBarPopoverModifiers", menuBarPopoverModifiers.get());
    d["windowHUDMouseButton"] = encodeJson(windowHUDMouseButton.get());
    encodeIfPresent(d, "windowHUDMouseTrigger", windowHUDMouseTrigger.get());
    d["windowHUDFollowMouse"] = windowHUDFollowMouse.get();
    d["windowHUDGroupSpacesByDisplay"] = windowHUDGroupSpacesByDisplay.get();
    d["enableExternalControl"] = enableExternalControl.get();
    encodeIfPresent(d, "portableProfileUpdatedAt", portableProfileUpdatedAt.get());
    d["portableProfileRevision"] = portableProfileRevision;
    d["portableProfileDeviceID"] = encodeJson(portableProfileDeviceID);
    d["portableProfileFieldRevisions"] = encodeJson(portableProfileFieldRevisions);
    d["portableProfileItemRevisions"] = encodeJson(portableProfileItemRevisions);
    encodeIfPresent(d, "portableProfileLocalSnapshotData", portableProfileLocalSnapshotData);
    d["appConfigs"] = encodeJson(appConfigs.get());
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
        return fromJson(parseJson(data), std::move(liveStore));
    } catch (const DecodingError& e) {
        qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
    } catch (const nlohmann::json::exception& e) {
        qCCritical(log::userSettings, "Failed to decode UserSettings: %s", e.what());
    }
    return nullptr;
}

std::unique_ptr<UserSettings> UserSettings::load(std::shared_ptr<UserDefaults> userDefaults, const std::optional<QString>& backupDirectory)
{
    const QString key = QString::fromLatin1(kUserDefaultsKey);
    if (auto data = userDefaults->data(key)) {
        if (auto settings = decoded(*data, userDefaults))
            return settings;
        qCCritical(log::userSettings, "Failed to decode UserSettings from saved defaults. Attempting local backup recovery.");
    } else {
        qCInfo(log::userSettings, "No saved settings found. Checking local backups before using defaults.");
    }
    // A stored value that is no usable document: the whole defaults file is copied aside as it is,
    // before recovery or a save replaces the value (its other keys stay in use).
    if (userDefaults->contains(key))
        userDefaults->keepCopyOfFile(QStringLiteral("the stored settings cannot be decoded"));

    // Recovery hands back the backup decoded live against this store.
    if (auto recovered = recoverFromLocalBackup(userDefaults, backupDirectory))
        return recovered;

    qCInfo(log::userSettings, "No usable saved settings or local backup found. Using defaults.");
    auto settings = std::make_unique<UserSettings>();
    settings->attach(std::move(userDefaults));
    return settings;
}

namespace {

std::optional<Json> storedRecord(const UserDefaults& store)
{
    const auto data = store.data(QString::fromLatin1(UserSettings::kUserDefaultsKey));
    if (!data)
        return std::nullopt;
    try {
        return parseJson(*data);
    } catch (const std::exception&) { // DecodingError, or the library's errors
        return std::nullopt;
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
    storedDocument_ = store_ ? storedRecord(*store_) : std::nullopt;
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
    const auto theirs = storedRecord(*store_);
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
    const std::optional<Json> base = storedDocument_ ? storedDocument_ : std::optional<Json>(UserSettings().toJson());
    const auto merged = mergeJson(base, mine, theirs);
    storedDocument_ = theirs;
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
    adopt(resourceDisplayType, o.resourceDisplayType);
    adopt(enableAutoQuit, o.enableAutoQuit);
    adopt(enableDockWindowlessAutoQuit, o.enableDockWindowlessAutoQuit);
    adopt(quitTimeout, o.quitTimeout);
    adopt(enableMemoryPressureBoost, o.enableMemoryPressureBoost);
    adopt(ramPressurePercent, o.ramPressurePercent);
    adopt(swapPressureBytes, o.swapPressureBytes);
    adopt(pressureIdleMultiplier, o.pressureIdleMultiplier);
    adopt(enableInstantTask, o.enableInstantTask);
    adopt(instantTaskThreshold, o.instantTaskThreshold);
    adopt(enableSmartGuards, o.enableSmartGuards);
    adopt(enablePerformanceDiagnostics, o.enablePerformanceDiagnostics);
    adopt(enableFullScreenVideoLock, o.enableFullScreenVideoLock);
    adopt(whitelist, o.whitelist);
    adopt(blacklist, o.blacklist);
    adopt(dockAutoQuitExclusions, o.dockAutoQuitExclusions);
    adopt(instantTaskApps, o.instantTaskApps);
    adopt(advancedMode, o.advancedMode);
    adopt(hideDockIcon, o.hideDockIcon);
    adopt(launchAtLogin, o.launchAtLogin);
    adopt(appLanguage, o.appLanguage);
    adopt(enableFocusIntegration, o.enableFocusIntegration);
    adopt(enableCloudSync, o.enableCloudSync);
    adopt(showBackgroundApps, o.showBackgroundApps);
    adopt(showHiddenApps, o.showHiddenApps);
    adopt(showSystemApps, o.showSystemApps);
    adopt(hasCompletedOnboarding, o.hasCompletedOnboarding);
    adopt(showUsageTips, o.showUsageTips);
    adopt(enableAdvancedProcessDetection, o.enableAdvancedProcessDetection);
    adopt(appConfigs, o.appConfigs);
    adopt(defaultAppPolicy, o.defaultAppPolicy);
    adopt(notificationSettings, o.notificationSettings);
    adopt(enableWindowManager, o.enableWindowManager);
    adopt(windowHUDIncludeOtherSpaces, o.windowHUDIncludeOtherSpaces);
    adopt(windowHUDGroupSpacesByDisplay, o.windowHUDGroupSpacesByDisplay);
    adopt(windowHUDKeyCode, o.windowHUDKeyCode);
    adopt(windowHUDModifiers, o.windowHUDModifiers);
    adopt(menuBarPopoverKeyCode, o.menuBarPopoverKeyCode);
    adopt(menuBarPopoverModifiers, o.menuBarPopoverModifiers);
    adopt(windowHUDMouseButton, o.windowHUDMouseButton);
    adopt(windowHUDMouseTrigger, o.windowHUDMouseTrigger);
    adopt(windowHUDFollowMouse, o.windowHUDFollowMouse);
    adopt(enableExternalControl, o.enableExternalControl);
    adopt(portableProfileUpdatedAt, o.portableProfileUpdatedAt);
    portableProfileRevision = o.portableProfileRevision;
    portableProfileDeviceID = o.portableProfileDeviceID;
    portableProfileFieldRevisions = o.portableProfileFieldRevisions;
    portableProfileItemRevisions = o.portableProfileItemRevisions;
    portableProfileLocalSnapshotData = o.portableProfileLocalSnapshotData;
}

void UserSettings::save()
{
    // Values taken in from the store are already stored: no write, and no local change to record.
    if (takingInStoredSettings_ || SettingsSyncHooks::shared().restoring() || !isLive())
        return;
    if (isApplyingPortableProfile)
        pendingSaveSuppressesSideEffects_ = true;
    else if (!decodingDocument_)
        bumpPortableProfileRevisionsForLocalChanges();
    pendingSave_ = true;
    if (saveWorkItem_)
        return;
    std::weak_ptr<bool> alive = alive_;
    saveWorkItem_ = Scheduler::main().after(kSaveCoalescingDelay, [this, alive] {
        if (alive.lock())
            writeNow(true);
    });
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
        storedDocument_ = storedRecord(*store_);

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

void UserSettings::onPerformanceDiagnosticsWritten(bool current)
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
