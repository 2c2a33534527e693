#pragma once

#include "presentation/OrvoPresentationActionSink.h"
#include "presentation/OrvoPresentationContext.h"
#include "settingswindow/ActivityHistoryBridge.h"
#include "settingswindow/ApplicationListModel.h"
#include "settingswindow/OrvoSettingsPresentationState.h"
#include "settingswindow/ScenesBridge.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace orvo {

// The settings window drawn purely from plain values (no live service): the same chrome and
// bodies as the live window, fed from one snapshot; every edit becomes one settings action handed
// to the sink at once, and what is shown changes only with the next snapshot.
// QML: "qrc:/Orvo/SettingsWindow/qml/OrvoSettingsPresentationAdapterView.qml" with the initial
// properties `adapter` and `section` ("general", "applicationList", or "root" for a detail view
// of the caller's own).
//
// Properties (all CONSTANT): selectedTab (raw value, "" for none), tabTitle, showsAdvanced,
// sidebarRows, hasGeneral, generalValues (the General field table's values), dockExclusions,
// hasList (the selected tab is a list the snapshot holds), listKind, listRows, hasAppRules,
// appRuleRows (bundleIdentifier, displayName, iconSource, enableAutoQuit, timeoutText,
// timeoutValue, enableForceQuit, shortcutText ("" for none)), appRuleSelection, and the option
// tables of the General body, and the scenes section (hasScenes, sceneRows, selectedScene,
// sceneWhitelist, sceneBlacklist). Section "appRules" shows the rules' summary.
class OrvoSettingsPresentationAdapter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString selectedTab READ selectedTab CONSTANT)
    Q_PROPERTY(QString tabTitle READ tabTitle CONSTANT)
    Q_PROPERTY(bool showsAdvanced READ showsAdvanced CONSTANT)
    Q_PROPERTY(QVariantList sidebarRows READ sidebarRows CONSTANT)
    Q_PROPERTY(bool hasGeneral READ hasGeneral CONSTANT)
    Q_PROPERTY(QVariantMap generalValues READ generalValues CONSTANT)
    Q_PROPERTY(ApplicationListModel* dockExclusions READ dockExclusions CONSTANT)
    Q_PROPERTY(bool hasList READ hasList CONSTANT)
    Q_PROPERTY(QString listKind READ listKind CONSTANT)
    Q_PROPERTY(ApplicationListModel* listRows READ listRows CONSTANT)
    Q_PROPERTY(bool hasAppRules READ hasAppRules CONSTANT)
    Q_PROPERTY(QVariantList appRuleRows READ appRuleRows CONSTANT)
    Q_PROPERTY(QString appRuleSelection READ appRuleSelection CONSTANT)
    Q_PROPERTY(QVariantList languageOptions READ languageOptions CONSTANT)
    Q_PROPERTY(QVariantList idleOptions READ idleOptions CONSTANT)
    Q_PROPERTY(QVariantList ramOptions READ ramOptions CONSTANT)
    Q_PROPERTY(QVariantList swapOptions READ swapOptions CONSTANT)
    Q_PROPERTY(QVariantList multiplierOptions READ multiplierOptions CONSTANT)
    Q_PROPERTY(bool hasPrivacy READ hasPrivacy CONSTANT)
    Q_PROPERTY(QVariantMap privacyValues READ privacyValues CONSTANT)
    Q_PROPERTY(bool hasHistory READ hasHistory CONSTANT)
    Q_PROPERTY(QVariantMap historyFilters READ historyFilters CONSTANT)
    Q_PROPERTY(bool historyHasActiveFilters READ historyHasActiveFilters CONSTANT)
    Q_PROPERTY(QVariantMap historyWeeklySummary READ historyWeeklySummary CONSTANT)
    Q_PROPERTY(bool historyHasRecordedEvents READ historyHasRecordedEvents CONSTANT)
    Q_PROPERTY(ActivityHistoryListModel* historyRows READ historyRows CONSTANT)
    Q_PROPERTY(QVariantList historySectionOptions READ historySectionOptions CONSTANT)
    Q_PROPERTY(QVariantList historyRangeOptions READ historyRangeOptions CONSTANT)
    Q_PROPERTY(QVariantList historyOutcomeOptions READ historyOutcomeOptions CONSTANT)
    Q_PROPERTY(QVariantList historyMetricOptions READ historyMetricOptions CONSTANT)
    Q_PROPERTY(bool hasScenes READ hasScenes CONSTANT)
    Q_PROPERTY(SceneListModel* sceneRows READ sceneRows CONSTANT)
    Q_PROPERTY(QString selectedScene READ selectedScene CONSTANT)
    Q_PROPERTY(ApplicationListModel* sceneWhitelist READ sceneWhitelist CONSTANT)
    Q_PROPERTY(ApplicationListModel* sceneBlacklist READ sceneBlacklist CONSTANT)

public:
    OrvoSettingsPresentationAdapter(OrvoPresentationContext<OrvoSettingsPresentationState> context,
                                    std::shared_ptr<OrvoPresentationActionSink> actions, QObject* parent = nullptr);

    const OrvoPresentationContext<OrvoSettingsPresentationState>& context() const { return context_; }
    const std::shared_ptr<OrvoPresentationActionSink>& sink() const { return sink_; }

    QString selectedTab() const;
    QString tabTitle() const;
    bool showsAdvanced() const { return context_.state.showsAdvanced; }
    static QVariantList sidebarRows();
    bool hasGeneral() const { return context_.state.general.has_value(); }
    QVariantMap generalValues() const;
    ApplicationListModel* dockExclusions() const { return dockExclusions_; }
    bool hasList() const { return shownList() != nullptr; }
    QString listKind() const;
    ApplicationListModel* listRows() const { return listRows_; }
    bool hasAppRules() const { return context_.state.appRules.has_value(); }
    QVariantList appRuleRows() const { return appRuleRows_; }
    QString appRuleSelection() const { return hasAppRules() ? context_.state.appRules->selectedBundleIdentifier : QString(); }
    static QVariantList languageOptions();
    // With the snapshot's idle timeout among them.
    QVariantList idleOptions() const;
    static QVariantList ramOptions();
    static QVariantList swapOptions();
    static QVariantList multiplierOptions();
    bool hasPrivacy() const { return context_.state.privacy.has_value(); }
    // The snapshot's permission states and notification switches, by the privacy body's keys.
    QVariantMap privacyValues() const;
    bool hasHistory() const { return context_.state.activityHistory.has_value(); }
    QVariantMap historyFilters() const;
    bool historyHasActiveFilters() const;
    QVariantMap historyWeeklySummary() const;
    bool historyHasRecordedEvents() const { return hasHistory() && context_.state.activityHistory->hasRecordedEvents; }
    ActivityHistoryListModel* historyRows() const { return historyRows_; }
    static QVariantList historySectionOptions() { return ActivityHistoryBridge::sectionOptions(); }
    static QVariantList historyRangeOptions() { return ActivityHistoryBridge::rangeOptions(); }
    static QVariantList historyOutcomeOptions() { return ActivityHistoryBridge::outcomeOptions(); }
    static QVariantList historyMetricOptions() { return ActivityHistoryBridge::metricOptions(); }

    // Sends setValue "privacy.<key>" with "true" or "false" for one of the four notification switches.
    Q_INVOKABLE void setPrivacyValue(const QString& key, const QVariant& value);
    // Sends openSystemSettings with the pane: "accessibility", "fullDiskAccess", "automation",
    // "privilegedHelper" or "notifications".
    Q_INVOKABLE void openSystemSettings(const QString& pane);
    // Sends setValue "activityHistory.<id>" for appFilter, selectedSection, selectedOutcome,
    // selectedSummaryMetric ("summaryMetric") and selectedTimeRange; "" sends "none".
    Q_INVOKABLE void setHistoryValue(const QString& key, const QVariant& value);
    // A summary card: the metric binding and the card's closure, so the metric is sent twice.
    Q_INVOKABLE void selectHistoryMetric(const QString& metric);
    // One action per cleared filter, in the body's order.
    Q_INVOKABLE void clearHistoryFilters();
    // Sends "activityHistory.expandedEventID" with the event's id in upper case, or "none" when it is the expanded one.
    Q_INVOKABLE void toggleHistoryRow(const QString& eventId);
    bool hasScenes() const { return context_.state.scenes.has_value(); }
    SceneListModel* sceneRows() const { return sceneRows_; }
    // The snapshot's selected scene, canonical upper-case; the body shows the first scene when it matches none.
    QString selectedScene() const;
    ApplicationListModel* sceneWhitelist() const { return sceneWhitelist_; }
    ApplicationListModel* sceneBlacklist() const { return sceneBlacklist_; }

    // Sends setValue "selectedTab" with the raw value, or "none" for "".
    Q_INVOKABLE void selectTab(const QString& tab);
    // Sends setValue "general.<key>" with the value's text; a value the field does not accept sends nothing.
    Q_INVOKABLE void setGeneralValue(const QString& key, const QVariant& value);
    // Sends chooseApplication with the list identifier ("whitelist", "blacklist", "dockAutoQuitExclusions").
    Q_INVOKABLE void chooseApplication(const QString& list);
    Q_INVOKABLE void removeApplication(const QString& list, const QString& bundleIdentifier);
    // The rules' summary: a row picked, the add and remove intents, and a card's edit ("appRules.<field>"
    // with its value text, forwarded as it comes).
    Q_INVOKABLE void selectAppRule(const QString& bundleIdentifier);
    Q_INVOKABLE void editAppRule(const QString& key, const QString& value);

    // A rule's idle timeout as the summary writes it: under a minute in seconds ("45s"), else in
    // minutes ("15m"), rounded half to even; and as the card sends it: whole seconds, the fraction
    // dropped. A timeout that is not finite or lies beyond a 64-bit integer is clamped first.
    static QString appRuleTimeoutText(double seconds);
    static QString appRuleTimeoutValue(double seconds);
    // setValue "scenes.selectedSceneID" with the identifier, "scenes.add" with "template",
    // "scenes.delete" with the identifier; identifiers in canonical upper-case form, others refused.
    Q_INVOKABLE void selectScene(const QString& id);
    Q_INVOKABLE void addScene();
    Q_INVOKABLE void deleteScene(const QString& id);

private:
    const OrvoApplicationListPresentation* shownList() const;
    void send(OrvoSettingsAction action);

    OrvoPresentationContext<OrvoSettingsPresentationState> context_;
    std::shared_ptr<OrvoPresentationActionSink> sink_;
    ApplicationListModel* dockExclusions_;
    ApplicationListModel* listRows_;
    QVariantList appRuleRows_;
    SceneListModel* sceneRows_;
    ApplicationListModel* sceneWhitelist_;
    ApplicationListModel* sceneBlacklist_;
    ActivityHistoryListModel* historyRows_;
};

} // namespace orvo
