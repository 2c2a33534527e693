#pragma once

#include "history/ActivityHistorySummaryCounts.h"
#include "history/ActivityHistorySummaryMetric.h"
#include "history/ActivityHistoryTimeRange.h"
#include "platform/AppLanguage.h"
#include "platform/RawEnum.h"
#include "settingswindow/SettingsTabTitle.h"

#include <QImage>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace orvo {

// The settings window as plain values: hosts fill them, the value-rendered bodies draw them, and
// edits leave as settings actions (OrvoSettingsPresentationAdapter). No value refers to a live
// service; a change is a new value.

enum class OrvoGeneralDefaultAppPolicy { checkAndQuit, keepRunning };

template <>
struct RawEnumTraits<OrvoGeneralDefaultAppPolicy> {
    using E = OrvoGeneralDefaultAppPolicy;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::checkAndQuit, "checkAndQuit"}, {E::keepRunning, "keepRunning"}}};
};

enum class OrvoApplicationListKind { whitelist, blacklist };

template <>
struct RawEnumTraits<OrvoApplicationListKind> {
    using E = OrvoApplicationListKind;
    static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::whitelist, "whitelist"}, {E::blacklist, "blacklist"}}};
};

// The choices the General body offers for the memory-pressure thresholds, in menu order.
struct OrvoMemoryPressureSettingsOptions {
    static constexpr std::array<double, 3> ramPercentages{80, 85, 90};
    static constexpr std::array<std::uint64_t, 4> swapBytes{4294967296ULL, 8589934592ULL, 12884901888ULL, 17179869184ULL};
    static constexpr std::array<double, 3> idleMultipliers{0.5, 0.35, 0.2};
};

// One application of a list; identified by its bundle identifier alone.
struct OrvoSettingsApplicationListRow {
    QString bundleIdentifier;
    QString displayName;
    QImage icon;

    const QString& id() const { return bundleIdentifier; }
};

struct OrvoApplicationListPresentation {
    OrvoApplicationListKind kind = OrvoApplicationListKind::whitelist;
    std::vector<OrvoSettingsApplicationListRow> rows;
};

struct OrvoGeneralSettingsPresentation {
    bool launchAtLogin = false;
    AppLanguage appLanguage = AppLanguage::system;
    OrvoGeneralDefaultAppPolicy defaultAppPolicy = OrvoGeneralDefaultAppPolicy::checkAndQuit;
    bool enableAutoQuit = false;
    double quitTimeout = 0;
    bool enableMemoryPressureBoost = false;
    double ramPressurePercent = 0;
    std::uint64_t swapPressureBytes = 0;
    double pressureIdleMultiplier = 0;
    bool enableDockWindowlessAutoQuit = false;
    std::vector<OrvoSettingsApplicationListRow> dockExclusions;
    bool enableFullScreenVideoLock = false;
    bool advancedMode = false;
};

struct OrvoPrivacySettingsPresentation {
    bool accessibilityGranted = false;
    bool fullDiskAccessGranted = false;
    bool helperToolInstalled = false;
    bool notificationsGranted = false;
    bool notifyInstallerEjected = false;
    bool notifyQuitFailed = false;
    bool notifySystemEvents = false;
    bool notifySmartSuggestions = false;
};

// The week's figures above the history; the history tab starts from `empty` (complete coverage).
struct ActivityHistoryWeeklySummaryPresentation {
    std::int64_t automaticallyHandled = 0;
    std::int64_t protectedDecisions = 0;
    std::int64_t needsAttention = 0;
    bool isCoverageComplete = true;

    static ActivityHistoryWeeklySummaryPresentation empty() { return {}; }
    std::int64_t count(ActivityHistorySummaryMetric metric) const
    {
        switch (metric) {
        case ActivityHistorySummaryMetric::automaticallyHandled:
            return automaticallyHandled;
        case ActivityHistorySummaryMetric::protectedDecisions:
            return protectedDecisions;
        case ActivityHistorySummaryMetric::needsAttention:
            return needsAttention;
        }
        return 0;
    }
    bool operator==(const ActivityHistoryWeeklySummaryPresentation&) const = default;
};

// One history row; identified by its event.
struct OrvoActivityHistoryRowPresentation {
    ActivityHistoryEvent event;
    QImage icon; // null: none
};

// One day group: id "0" (today) to "3" (earlier), its heading, its rows in display order.
struct OrvoActivityHistoryDaySection {
    QString id;
    QString title;
    std::vector<OrvoActivityHistoryRowPresentation> rows;
};

struct OrvoActivityHistoryPresentation {
    ActivityHistorySummaryCounts summary;
    ActivityHistoryWeeklySummaryPresentation weeklySummary;
    QString appFilter;
    std::optional<ActivityHistoryDisplaySection> selectedSection;
    std::optional<ActivityHistoryEvent::Outcome> selectedOutcome;
    std::optional<ActivityHistorySummaryMetric> selectedSummaryMetric;
    ActivityHistoryTimeRange selectedTimeRange = ActivityHistoryTimeRange::today;
    std::optional<QUuid> expandedEventID;
    std::vector<OrvoActivityHistoryDaySection> daySections;
    bool hasRecordedEvents = false;
};

// One application's rule as the summary shows it. The proxy shortcut is carried as recorded, so
// the summary names the real keys.
struct OrvoAppRuleSettingsRow {
    QString bundleIdentifier;
    QString displayName;
    QImage icon;
    bool enableAutoQuit = true;
    double quitTimeout = 0; // seconds
    bool enableForceQuit = false;
    std::optional<std::uint16_t> proxyKeyCode;
    std::uint64_t proxyModifiers = 0;

    const QString& id() const { return bundleIdentifier; }
    bool hasProxyShortcut() const { return proxyKeyCode.has_value(); }
};

struct OrvoAppRulesSettingsPresentation {
    QString selectedBundleIdentifier;
    std::vector<OrvoAppRuleSettingsRow> rows;
};

// One scene of the scenes list; identified by its id. `color` is the scene's colour name.
struct OrvoSceneSettingsRow {
    QUuid id;
    QString name;
    QString iconName;
    QString color;
    bool isActive = false;
    bool canDelete = false;
};

// One application of a scene's list; identified by its bundle identifier.
struct OrvoSceneApplicationRow {
    QString bundleIdentifier;
    QString displayName;
    QImage icon;
};

// The scenes section: the scenes in display order and the shown scene's two application lists.
struct OrvoScenesSettingsPresentation {
    QUuid selectedSceneID;
    std::vector<OrvoSceneSettingsRow> scenes;
    std::vector<OrvoSceneApplicationRow> whitelistRows;
    std::vector<OrvoSceneApplicationRow> blacklistRows;
};

// The sections this window draws so far; an absent section shows the placeholder.
struct OrvoSettingsPresentationState {
    std::optional<SettingsTab> selectedTab;
    bool showsAdvanced = false;
    std::optional<OrvoGeneralSettingsPresentation> general;
    std::optional<OrvoPrivacySettingsPresentation> privacy;
    std::optional<OrvoApplicationListPresentation> whitelist;
    std::optional<OrvoApplicationListPresentation> blacklist;
    std::optional<OrvoActivityHistoryPresentation> activityHistory;
    std::optional<OrvoAppRulesSettingsPresentation> appRules;
    std::optional<OrvoScenesSettingsPresentation> scenes;
};

} // namespace orvo
