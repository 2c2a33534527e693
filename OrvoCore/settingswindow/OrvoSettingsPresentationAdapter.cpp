/*
 * Shows QML one snapshot of the settings window's state and turns edits into actions. The
 * constructor fills the list models from the snapshot once, and the getters read the rest from it.
 * The setters do not change the snapshot: they check the input where a rule is known, then pass an
 * action to the sink through send(). Values and option lists for the General tab come from the
 * same table and functions as the live bridge, so both offer the same keys and choices.
 */
#include "settingswindow/OrvoSettingsPresentationAdapter.h"

#include "platform/Json.h"
#include "presentation/OrvoPresentationAction.h"
#include "settingswindow/ApplicationRows.h"
#include "settingswindow/GeneralSettingsBridge.h"
#include "settingswindow/GeneralSettingsFields.h"
#include "settingswindow/SettingsWindowBridge.h"

#include "switcher/ShortcutKeys.h"

#include <QUuid>

#include <cmath>
#include <cstdio>
#include <limits>

namespace orvo {

namespace {

// NaN counts as zero; beyond the range of a 64-bit integer is its end.
double appRuleClampedSeconds(double seconds)
{
    // The limit is 2^63 minus 1024. The largest 64-bit integer itself would round up to 2^63 as a
    // double, and converting that back is undefined.
    constexpr double limit = 9223372036854774784.0; // the largest double below 2^63
    // NaN compares false with both limits, so the clamp would not catch it.
    if (std::isnan(seconds))
        return 0;
    return std::clamp(seconds, -limit, limit);
}

} // namespace

// The models have this object as their parent, which deletes them. A section the snapshot lacks
// leaves its model empty.
OrvoSettingsPresentationAdapter::OrvoSettingsPresentationAdapter(OrvoPresentationContext<OrvoSettingsPresentationState> context,
                                                                 std::shared_ptr<OrvoPresentationActionSink> actions, QObject* parent)
    : QObject(parent), context_(std::move(context)), sink_(std::move(actions)), dockExclusions_(new ApplicationListModel(this)),
      listRows_(new ApplicationListModel(this)), sceneRows_(new SceneListModel(this)), sceneWhitelist_(new ApplicationListModel(this)),
      sceneBlacklist_(new ApplicationListModel(this)), historyRows_(new ActivityHistoryListModel(this))
{
    // Images of this snapshot only: another adapter's rows of the same applications keep theirs.
    const QString prefix = QStringLiteral("settings-") + QUuid::createUuid().toString(QUuid::WithoutBraces) + QLatin1Char('/');
    if (context_.state.general)
        dockExclusions_->setRows(presentedApplicationRows(context_.state.general->dockExclusions, prefix));
    // Filled only when the selected tab is one of the two application lists.
    if (const auto* list = shownList())
        listRows_->setRows(presentedApplicationRows(list->rows, prefix));
    if (const auto& rules = context_.state.appRules) {
        // Rule rows carry more than the row builder takes, so the three fields it needs are copied
        // out.
        std::vector<OrvoSettingsApplicationListRow> plain;
        for (const auto& row : rules->rows)
            plain.push_back({row.bundleIdentifier, row.displayName, row.icon});
        // The same application may also be in another list, so the rules get an image prefix of
        // their own.
        const auto presented = presentedApplicationRows(plain, prefix + QStringLiteral("rules/"));
        // presented[i] belongs to rules->rows[i]; this relies on one presented row for each input,
        // in the same order.
        for (std::size_t i = 0; i < rules->rows.size(); ++i) {
            const auto& row = rules->rows[i];
            // timeoutText is the rounded form to read and timeoutValue the seconds cut to a whole
            // number: 150 gives "2m" and "150". Without a key code the shortcut text is empty.
            appRuleRows_.append(QVariantMap{
                {QStringLiteral("bundleIdentifier"), row.bundleIdentifier},
                {QStringLiteral("displayName"), row.displayName},
                {QStringLiteral("iconSource"), presented[i].iconSource},
                {QStringLiteral("enableAutoQuit"), row.enableAutoQuit},
                {QStringLiteral("timeoutText"), appRuleTimeoutText(row.quitTimeout)},
                {QStringLiteral("timeoutValue"), appRuleTimeoutValue(row.quitTimeout)},
                {QStringLiteral("enableForceQuit"), row.enableForceQuit},
                {QStringLiteral("shortcutText"), row.proxyKeyCode ? shortcutkeys::displayText(*row.proxyKeyCode, row.proxyModifiers) : QString()},
            });
        }
    }
    if (const auto& scenes = context_.state.scenes) {
        std::vector<SceneListModel::Row> rows;
        for (const auto& scene : scenes->scenes)
            rows.push_back({uuidString(scene.id), scene.name, scene.iconName, SceneListModel::colorOf(scene.color), scene.isActive, scene.canDelete,
                            scene.color});
        sceneRows_->setRows(std::move(rows));
        const auto applications = [](const std::vector<OrvoSceneApplicationRow>& rows) {
            std::vector<OrvoSettingsApplicationListRow> out;
            for (const auto& row : rows)
                out.push_back({row.bundleIdentifier, row.displayName, row.icon});
            return out;
        };
        sceneWhitelist_->setRows(presentedApplicationRows(applications(scenes->whitelistRows), prefix + QStringLiteral("w/")));
        sceneBlacklist_->setRows(presentedApplicationRows(applications(scenes->blacklistRows), prefix + QStringLiteral("b/")));
    }
    if (const auto& history = context_.state.activityHistory) {
        std::vector<ActivityHistoryEvent> events;
        std::vector<ActivityHistoryListModel::Item> items;
        // Flattens the days into one list: a heading item with its row count, then an item per row
        // that points into events. Sections of two rows and one row give heading, 0, 1, heading,
        // 2.
        for (const auto& section : history->daySections) {
            bool ok = false;
            const int group = section.id.toInt(&ok);
            // Groups run from 0 to 3; an id that is no number or lies outside, such as "7", falls
            // into group 3.
            items.push_back({ok && group >= 0 && group <= 3 ? group : 3, int(section.rows.size()), 0});
            for (const auto& row : section.rows) {
                // The index is the size before the push, so this line has to come first.
                items.push_back({-1, 0, events.size()});
                events.push_back(row.event);
            }
        }
        if (history->expandedEventID)
            historyRows_->setExpandedId(history->expandedEventID->toString(QUuid::WithoutBraces));
        // Passes the snapshot's own time instead of reading the clock.
        historyRows_->setList(std::move(events), std::move(items), context_.now, HistoryCalendar::current());
    }
}

QString OrvoSettingsPresentationAdapter::appRuleTimeoutText(double seconds)
{
    seconds = appRuleClampedSeconds(seconds);
    // The C library's rounding: an exact half goes to the even neighbour (150 s is "2m").
    char text[64];
    // The unit is chosen before rounding, so 59.6 reads "60s" and 60 reads "1m". There is no unit
    // above minutes: 7200 reads "120m".
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%.0fs", seconds);
    else
        std::snprintf(text, sizeof text, "%.0fm", seconds / 60);
    return QString::fromLatin1(text);
}

QString OrvoSettingsPresentationAdapter::appRuleTimeoutValue(double seconds)
{
    // Cuts toward zero, so 90.9 gives "90". The clamp keeps the conversion to an integer defined.
    return QString::number(std::int64_t(std::trunc(appRuleClampedSeconds(seconds))));
}

void OrvoSettingsPresentationAdapter::selectAppRule(const QString& bundleIdentifier)
{
    send({OrvoSettingsAction::SetValue{QStringLiteral("appRules.selectedBundleIdentifier"), bundleIdentifier}});
}

void OrvoSettingsPresentationAdapter::editAppRule(const QString& key, const QString& value)
{
    // The key goes out as given, so the caller passes the complete action id; setGeneralValue()
    // adds its prefix itself.
    send({OrvoSettingsAction::SetValue{key, value}});
}

QString OrvoSettingsPresentationAdapter::selectedScene() const
{
    // The same text form as the ids of the scene rows, so the view can compare them as strings.
    // Empty without a scenes section.
    return context_.state.scenes ? uuidString(context_.state.scenes->selectedSceneID) : QString();
}

void OrvoSettingsPresentationAdapter::selectScene(const QString& id)
{
    // Parsing the id and writing it again puts it into one form; text that is no id sends nothing.
    if (const auto uuid = parseCanonicalUuid(id))
        send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.selectedSceneID"), uuidString(*uuid)}});
}

void OrvoSettingsPresentationAdapter::addScene() { send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.add"), QStringLiteral("template")}}); }

void OrvoSettingsPresentationAdapter::deleteScene(const QString& id)
{
    if (const auto uuid = parseCanonicalUuid(id))
        send({OrvoSettingsAction::SetValue{QStringLiteral("scenes.delete"), uuidString(*uuid)}});
}

QVariantMap OrvoSettingsPresentationAdapter::privacyValues() const
{
    const auto& p = context_.state.privacy;
    if (!p)
        return {};
    // The granted and installed entries are only shown; setPrivacyValue() accepts just the four
    // notify switches.
    return {{QStringLiteral("accessibilityGranted"), p->accessibilityGranted}, {QStringLiteral("fullDiskAccessGranted"), p->fullDiskAccessGranted},
            {QStringLiteral("helperToolInstalled"), p->helperToolInstalled},   {QStringLiteral("notificationsGranted"), p->notificationsGranted},
            {QStringLiteral("notifyInstallerEjected"), p->notifyInstallerEjected}, {QStringLiteral("notifyQuitFailed"), p->notifyQuitFailed},
            {QStringLiteral("notifySystemEvents"), p->notifySystemEvents},     {QStringLiteral("notifySmartSuggestions"), p->notifySmartSuggestions}};
}

QVariantMap OrvoSettingsPresentationAdapter::historyFilters() const
{
    const auto& h = context_.state.activityHistory;
    if (!h)
        return {};
    // An unset filter becomes an empty string, which setHistoryValue() turns back into "none". The
    // time range has a value at all times and needs no such step.
    const auto raw = [](const auto& value) { return value ? rawValue(*value) : QString(); };
    return {{QStringLiteral("appFilter"), h->appFilter},
            {QStringLiteral("selectedSection"), raw(h->selectedSection)},
            {QStringLiteral("selectedOutcome"), raw(h->selectedOutcome)},
            {QStringLiteral("selectedSummaryMetric"), raw(h->selectedSummaryMetric)},
            {QStringLiteral("selectedTimeRange"), rawValue(h->selectedTimeRange)}};
}

bool OrvoSettingsPresentationAdapter::historyHasActiveFilters() const
{
    const auto& h = context_.state.activityHistory;
    // Spaces alone do not count as a filter, and today is the resting time range.
    // clearHistoryFilters() asks for the very state in which this returns false.
    return h
        && (!h->appFilter.trimmed().isEmpty() || h->selectedSection || h->selectedOutcome || h->selectedSummaryMetric
            || h->selectedTimeRange != ActivityHistoryTimeRange::today);
}

QVariantMap OrvoSettingsPresentationAdapter::historyWeeklySummary() const
{
    const auto& h = context_.state.activityHistory;
    // Without a history section the counts come from the empty summary, so QML finds the same keys
    // in both cases.
    const auto w = h ? h->weeklySummary : ActivityHistoryWeeklySummaryPresentation::empty();
    return {{QStringLiteral("automaticallyHandled"), qlonglong(w.automaticallyHandled)},
            {QStringLiteral("protectedDecisions"), qlonglong(w.protectedDecisions)},
            {QStringLiteral("needsAttention"), qlonglong(w.needsAttention)},
            {QStringLiteral("isCoverageComplete"), w.isCoverageComplete}};
}

void OrvoSettingsPresentationAdapter::setPrivacyValue(const QString& key, const QVariant& value)
{
    static const QStringList switches{QStringLiteral("notifyInstallerEjected"), QStringLiteral("notifyQuitFailed"),
                                      QStringLiteral("notifySystemEvents"), QStringLiteral("notifySmartSuggestions")};
    // Status entries such as accessibilityGranted are not in the list and are dropped, as is a
    // value that is not a real boolean.
    if (!context_.state.privacy || !switches.contains(key) || value.typeId() != QMetaType::Bool)
        return;
    send({OrvoSettingsAction::SetValue{QStringLiteral("privacy.") + key, value.toBool() ? QStringLiteral("true") : QStringLiteral("false")}});
}

void OrvoSettingsPresentationAdapter::openSystemSettings(const QString& pane)
{
    static const QStringList panes{QStringLiteral("accessibility"), QStringLiteral("fullDiskAccess"), QStringLiteral("automation"),
                                   QStringLiteral("privilegedHelper"), QStringLiteral("notifications")};
    if (panes.contains(pane))
        send({OrvoSettingsAction::OpenSystemSettings{pane}});
}

void OrvoSettingsPresentationAdapter::setHistoryValue(const QString& key, const QVariant& value)
{
    if (!context_.state.activityHistory || value.typeId() != QMetaType::QString)
        return;
    const QString text = value.toString();
    // For the filters that can be unset: empty text means "none", a known raw value passes
    // unchanged, and other text gives no result, so nothing is sent.
    const auto choice = [&](auto parse) -> std::optional<QString> {
        if (text.isEmpty())
            return QStringLiteral("none");
        if (parse(text))
            return text;
        return std::nullopt;
    };
    std::optional<QString> sent;
    QString id;
    if (key == QLatin1String("appFilter")) {
        id = QStringLiteral("appFilter");
        // Free text, so it is sent as typed, and clearing it sends empty text, not "none".
        sent = text;
    } else if (key == QLatin1String("selectedSection")) {
        id = key;
        sent = choice([](const QString& t) { return fromRawValue<ActivityHistoryDisplaySection>(t).has_value(); });
    } else if (key == QLatin1String("selectedOutcome")) {
        id = key;
        sent = choice([](const QString& t) { return fromRawValue<ActivityHistoryEvent::Outcome>(t).has_value(); });
    } else if (key == QLatin1String("selectedSummaryMetric")) {
        id = QStringLiteral("summaryMetric");
        sent = choice([](const QString& t) { return fromRawValue<ActivityHistorySummaryMetric>(t).has_value(); });
    } else if (key == QLatin1String("selectedTimeRange")) {
        id = key;
        // The range cannot be unset, so it does not go through choice().
        if (fromRawValue<ActivityHistoryTimeRange>(text))
            sent = text;
    }
    if (sent)
        send({OrvoSettingsAction::SetValue{QStringLiteral("activityHistory.") + id, *sent}});
}

void OrvoSettingsPresentationAdapter::selectHistoryMetric(const QString& metric)
{
    if (!context_.state.activityHistory || !fromRawValue<ActivityHistorySummaryMetric>(metric))
        return;
    send({OrvoSettingsAction::SetValue{QStringLiteral("activityHistory.summaryMetric"), metric}});
    send({OrvoSettingsAction::SetValue{QStringLiteral("activityHistory.summaryMetric"), metric}});
}

void OrvoSettingsPresentationAdapter::clearHistoryFilters()
{
    if (!context_.state.activityHistory)
        return;
    // One action for each filter, with the resting value of its kind: empty text, "none" or today.
    // The ids are those of the actions, hence summaryMetric.
    for (const auto& [id, value] : {std::pair{"appFilter", ""}, std::pair{"selectedSection", "none"}, std::pair{"selectedOutcome", "none"},
                                    std::pair{"summaryMetric", "none"}, std::pair{"selectedTimeRange", "today"}})
        send({OrvoSettingsAction::SetValue{QStringLiteral("activityHistory.") + QLatin1String(id), QString::fromLatin1(value)}});
}

void OrvoSettingsPresentationAdapter::toggleHistoryRow(const QString& eventId)
{
    const auto& h = context_.state.activityHistory;
    // Text that does not parse gives the null id, which is refused below.
    const QUuid uuid(eventId);
    if (!h || uuid.isNull())
        return;
    // The state holds one id, so at most one row is open. Toggling the open row sends "none";
    // toggling another sends that row's id in upper case.
    const bool collapse = h->expandedEventID && *h->expandedEventID == uuid;
    send({OrvoSettingsAction::SetValue{QStringLiteral("activityHistory.expandedEventID"),
                                       collapse ? QStringLiteral("none") : uuid.toString(QUuid::WithoutBraces).toUpper()}});
}

QString OrvoSettingsPresentationAdapter::selectedTab() const
{
    return context_.state.selectedTab ? rawValue(*context_.state.selectedTab) : QString();
}

QString OrvoSettingsPresentationAdapter::tabTitle() const
{
    return context_.state.selectedTab ? settingsTabTitleKey(*context_.state.selectedTab) : QString();
}

QVariantList OrvoSettingsPresentationAdapter::sidebarRows() { return SettingsWindowBridge::sidebarRows(); }

QVariantMap OrvoSettingsPresentationAdapter::generalValues() const
{
    QVariantMap map;
    // The keys are those of the live bridge's fields, so QML can use the same names for both. No
    // general section gives an empty map.
    if (const auto& general = context_.state.general)
        for (const auto& field : generalSettingsFields())
            map.insert(field.key, field.present(*general));
    return map;
}

const OrvoApplicationListPresentation* OrvoSettingsPresentationAdapter::shownList() const
{
    // Needs both the matching tab and its section; a whitelist tab without whitelist data gives
    // null. The pointer leads into context_ and is valid only as long as that is.
    const auto& state = context_.state;
    if (state.selectedTab == SettingsTab::whitelist && state.whitelist)
        return &*state.whitelist;
    if (state.selectedTab == SettingsTab::blacklist && state.blacklist)
        return &*state.blacklist;
    return nullptr;
}

QString OrvoSettingsPresentationAdapter::listKind() const
{
    const auto* list = shownList();
    return list ? rawValue(list->kind) : QString();
}

QVariantList OrvoSettingsPresentationAdapter::languageOptions() { return GeneralSettingsBridge::languageOptions(); }
QVariantList OrvoSettingsPresentationAdapter::idleOptions() const
{
    // NaN stands for no value in use and yields the seven fixed choices alone.
    return GeneralSettingsBridge::idleOptions(context_.state.general ? context_.state.general->quitTimeout : std::nan(""));
}
QVariantList OrvoSettingsPresentationAdapter::ramOptions() { return GeneralSettingsBridge::ramOptions(); }
QVariantList OrvoSettingsPresentationAdapter::swapOptions() { return GeneralSettingsBridge::swapOptions(); }
QVariantList OrvoSettingsPresentationAdapter::multiplierOptions() { return GeneralSettingsBridge::multiplierOptions(); }

void OrvoSettingsPresentationAdapter::send(OrvoSettingsAction action)
{
    // The sink may be null, in which case the view is shown but its edits go nowhere.
    if (sink_)
        sink_->send(OrvoPresentationAction::settings(std::move(action)));
}

void OrvoSettingsPresentationAdapter::selectTab(const QString& tab)
{
    // Empty text is allowed and means no tab, sent as "none"; an unknown name is dropped.
    if (!tab.isEmpty() && !fromRawValue<SettingsTab>(tab))
        return;
    send({OrvoSettingsAction::SetValue{QStringLiteral("selectedTab"), tab.isEmpty() ? QStringLiteral("none") : tab}});
}

void OrvoSettingsPresentationAdapter::setGeneralValue(const QString& key, const QVariant& value)
{
    const GeneralSettingsField* field = generalSettingsField(key);
    if (!field || !context_.state.general)
        return;
    // The row checks the value and writes its text, so 90.7 in a row of seconds goes out as "90".
    // Unlike a live write, an unchanged value is sent too.
    if (const auto text = field->actionText(value))
        send({OrvoSettingsAction::SetValue{QStringLiteral("general.") + key, *text}});
}

// Only the list is named, since the application is still to be picked.
void OrvoSettingsPresentationAdapter::chooseApplication(const QString& list) { send({OrvoSettingsAction::ChooseApplication{list}}); }

void OrvoSettingsPresentationAdapter::removeApplication(const QString& list, const QString& bundleIdentifier)
{
    send({OrvoSettingsAction::RemoveApplication{list, bundleIdentifier}});
}

} // namespace orvo

#include "moc_OrvoSettingsPresentationAdapter.cpp"
