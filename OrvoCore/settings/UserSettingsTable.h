#pragma once

#include "settings/AppConfig.h"
#include "settings/TimeoutChecks.h"

#include <QString>

#include <map>
#include <type_traits>
#include <vector>

namespace orvo {

// Every setting of UserSettings, declared once, in the order the settings file holds them. The
// members, the JSON form (read and written), taking in another copy, the portable profile's
// preferences and the General tab's rows are all expanded from this list.
//
// SETTING(type, member, "key in the file", default, check, effect, read, scope, page)
//   check   (value, default, member name) -> value, run on every write: unchecked, checkedTimeout,
//           checkedMultiplier, checkedIds, checkedRuleMap.
//   effect  a member function (previous, current) run after every write, or nullptr. A setting
//           with an effect is written, not set quietly, when a document is read (an absent one at
//           its default), so that the effect sees what a live object takes in.
//   read    readStored (the key's value when present), or a reader of its own (legacy keys and
//           fallbacks).
//   scope   device (stays on this device), portable (one of the portable profile's preferences),
//           portableList (a list the profile carries and merges member by member), portableRules.
//   page    none, general (a row of the General tab), generalSeconds (a row whose value an
//           action carries as whole seconds).
// RECORD(type, member, "key", default): plain bookkeeping of the portable profile.
// RETIRED(type, "key"): a key of an older version, read only so that a malformed value still
// fails the document.
//
// Types are written without commas (the aliases of UserSettings), as the preprocessor splits there.
#define ORVO_USER_SETTINGS(SETTING, RECORD, RETIRED)                                                                                            \
    SETTING(ResourceDisplayType, resourceDisplayType, "resourceDisplayType", ResourceDisplayType::memory, unchecked, nullptr, readStored,      \
            device, none)                                                                                                                      \
    SETTING(bool, enableAutoQuit, "enableAutoQuit", true, unchecked, nullptr, readStored, portable, general)                                   \
    SETTING(bool, enableDockWindowlessAutoQuit, "enableDockWindowlessAutoQuit", false, unchecked, &UserSettings::onDockWindowlessChanged,      \
            readStored, device, general)                                                                                                       \
    SETTING(double, quitTimeout, "quitTimeout", 900.0, checkedTimeout, nullptr, readQuitTimeout, portable, generalSeconds)                    \
    SETTING(bool, enableMemoryPressureBoost, "enableMemoryPressureBoost", false, unchecked, nullptr, readStored, device, general)              \
    SETTING(double, ramPressurePercent, "ramPressurePercent", 85.0, unchecked, nullptr, readStored, device, general)                          \
    SETTING(std::uint64_t, swapPressureBytes, "swapPressureBytes", 8589934592ULL, unchecked, nullptr, readStored, device, general)            \
    SETTING(double, pressureIdleMultiplier, "pressureIdleMultiplier", 0.2, checkedMultiplier, nullptr, readStored, device, general)           \
    SETTING(bool, enableInstantTask, "enableInstantTask", true, unchecked, nullptr, readStored, portable, none)                               \
    SETTING(double, instantTaskThreshold, "instantTaskThreshold", 30.0, checkedTimeout, nullptr, readStored, portable, none)                  \
    SETTING(bool, enableSmartGuards, "enableSmartGuards", true, unchecked, nullptr, readStored, portable, none)                               \
    SETTING(bool, enablePerformanceDiagnostics, "enablePerformanceDiagnostics", false, unchecked, &UserSettings::onPerformanceDiagnosticsWritten, \
            readStored, device, none)                                                                                                          \
    SETTING(bool, enableFullScreenVideoLock, "enableFullScreenVideoLock", true, unchecked, nullptr, readStored, portable, general)             \
    SETTING(ApplicationIds, whitelist, "whitelist", defaultWhitelist(), checkedIds, nullptr, readWhitelist, portableList, none)              \
    SETTING(ApplicationIds, blacklist, "blacklist", ApplicationIds{}, checkedIds, nullptr, readStored, portableList, none)                    \
    SETTING(ApplicationIds, dockAutoQuitExclusions, "dockAutoQuitExclusions", defaultDockAutoQuitExclusions(), checkedIds, nullptr,          \
            readDockExclusions, device, none)                                                                                                  \
    SETTING(DefaultAppPolicy, defaultAppPolicy, "autoQuitStrategy", DefaultAppPolicy::checkAndQuit, unchecked, nullptr, readStored, portable, \
            general)                                                                                                                           \
    SETTING(ApplicationIds, instantTaskApps, "instantTaskApps", defaultInstantTaskApps(), checkedIds, nullptr, readStored, portableList, none) \
    SETTING(bool, advancedMode, "advancedMode", false, unchecked, nullptr, readStored, portable, general)                                      \
    SETTING(bool, hideDockIcon, "hideDockIcon", true, unchecked, nullptr, readStored, device, none)                                           \
    SETTING(bool, launchAtLogin, "launchAtLogin", true, unchecked, nullptr, readStored, device, general)                                      \
    SETTING(AppLanguage, appLanguage, "appLanguage", AppLanguage::system, unchecked, nullptr, readStored, portable, general)                   \
    SETTING(bool, showBackgroundApps, "showBackgroundApps", false, unchecked, nullptr, readStored, portable, none)                            \
    SETTING(bool, showHiddenApps, "showHiddenApps", false, unchecked, nullptr, readStored, portable, none)                                    \
    SETTING(bool, showSystemApps, "showSystemApps", false, unchecked, nullptr, readStored, portable, none)                                    \
    SETTING(bool, hasCompletedOnboarding, "hasCompletedOnboarding", false, unchecked, nullptr, readStored, device, none)                      \
    SETTING(bool, showUsageTips, "showUsageTips", true, unchecked, nullptr, readStored, portable, none)                                       \
    SETTING(bool, enableAdvancedProcessDetection, "enableAdvancedProcessDetection", false, unchecked, &UserSettings::saveIfChanged,           \
            readStored, portable, none)                                                                                                        \
    SETTING(bool, enableCloudSync, "enableCloudSync", false, unchecked, &UserSettings::onCloudSyncWritten, readStored, device, none)          \
    SETTING(NotificationSettings, notificationSettings, "notificationSettings", NotificationSettings{}, unchecked, nullptr, readStored,       \
            device, none)                                                                                                                      \
    SETTING(bool, enableFocusIntegration, "enableFocusIntegration", true, unchecked, nullptr, readStored, portable, none)                     \
    RETIRED(bool, "enableFinderWindowRules")                                                                                                   \
    RETIRED(double, "finderWindowTimeout")                                                                                                     \
    RETIRED(ApplicationIds, "finderWhitelist")                                                                                                 \
    SETTING(bool, enableWindowManager, "enableWindowManager", true, unchecked, nullptr, readStored, device, none)                             \
    SETTING(bool, windowHUDIncludeOtherSpaces, "windowHUDIncludeOtherSpaces", false, unchecked, nullptr, readStored, device, none)            \
    SETTING(std::optional<std::uint16_t>, windowHUDKeyCode, "windowHUDKeyCode", std::uint16_t(13), unchecked, nullptr, readStored, device,   \
            none)                                                                                                                              \
    SETTING(std::optional<std::uint64_t>, windowHUDModifiers, "windowHUDModifiers", std::uint64_t(0x80000), unchecked, nullptr, readStored,  \
            device, none)                                                                                                                      \
    SETTING(std::optional<std::uint16_t>, menuBarPopoverKeyCode, "menuBarPopoverKeyCode", std::uint16_t(46), unchecked, nullptr, readStored, \
            device, none)                                                                                                                      \
    SETTING(std::optional<std::uint64_t>, menuBarPopoverModifiers, "menuBarPopoverModifiers", std::uint64_t(0x80000), unchecked, nullptr,    \
            readStored, device, none)                                                                                                          \
    SETTING(WindowHUDMouseButton, windowHUDMouseButton, "windowHUDMouseButton", WindowHUDMouseButton::none, unchecked, nullptr, readStored,  \
            device, none)                                                                                                                      \
    SETTING(std::optional<MouseTrigger>, windowHUDMouseTrigger, "windowHUDMouseTrigger", std::nullopt, unchecked, nullptr, readStored,       \
            device, none)                                                                                                                      \
    SETTING(bool, windowHUDFollowMouse, "windowHUDFollowMouse", false, unchecked, &UserSettings::saveOnWrite<bool>, readStored, device, none) \
    SETTING(bool, windowHUDGroupSpacesByDisplay, "windowHUDGroupSpacesByDisplay", true, unchecked, nullptr, readStored, device, none)         \
    SETTING(bool, enableExternalControl, "enableExternalControl", false, unchecked, nullptr, readStored, device, none)                        \
    SETTING(std::optional<Date>, portableProfileUpdatedAt, "portableProfileUpdatedAt", std::nullopt, unchecked, nullptr, readStored, device,  \
            none)                                                                                                                              \
    RECORD(std::uint64_t, portableProfileRevision, "portableProfileRevision", 0)                                                              \
    RECORD(QString, portableProfileDeviceID, "portableProfileDeviceID", uuidString(QUuid::createUuid()))                                     \
    RECORD(FieldRevisions, portableProfileFieldRevisions, "portableProfileFieldRevisions", FieldRevisions{})                                  \
    RECORD(ItemRevisions, portableProfileItemRevisions, "portableProfileItemRevisions", ItemRevisions{})                                      \
    RECORD(std::optional<QByteArray>, portableProfileLocalSnapshotData, "portableProfileLocalSnapshotData", std::nullopt)                    \
    SETTING(AppConfigs, appConfigs, "appConfigs", AppConfigs{}, checkedRuleMap, &UserSettings::saveOnWrite<AppConfigs>, readRules,           \
            portableRules, none)

// The checks a SETTING names: the value, its default and the member's name in; the value to store out.
template <typename T>
T unchecked(T value, const std::type_identity_t<T>&, const char*)
{
    return value;
}

inline std::vector<QString> checkedIds(std::vector<QString> ids, const std::vector<QString>&, const char* field)
{
    return checkedApplicationIds(std::move(ids), field);
}

inline std::map<QString, AppConfig> checkedRuleMap(std::map<QString, AppConfig> rules, const std::map<QString, AppConfig>&, const char*)
{
    return checkedRules(std::move(rules));
}

// For consumers of ORVO_USER_SETTINGS: ORVO_IF_PREFERENCE_##scope(x) is x for a portable
// preference only, ORVO_IF_PORTABLE_LIST_##scope(x) for a portable list only.
#define ORVO_IF_PREFERENCE_portable(...) __VA_ARGS__
#define ORVO_IF_PREFERENCE_portableList(...)
#define ORVO_IF_PREFERENCE_portableRules(...)
#define ORVO_IF_PREFERENCE_device(...)
#define ORVO_IF_PORTABLE_LIST_portable(...)
#define ORVO_IF_PORTABLE_LIST_portableList(...) __VA_ARGS__
#define ORVO_IF_PORTABLE_LIST_portableRules(...)
#define ORVO_IF_PORTABLE_LIST_device(...)

} // namespace orvo
