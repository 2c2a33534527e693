/*
 * Turns the stored activity into a filtered list grouped by day, together with weekly counts and
 * the filter values a settings page binds to. A changed filter, a store event or a demo mode
 * switch leads to reload(), which queries the store, flattens the day sections into header and
 * event items and hands them to the list model; refreshValues() then publishes the fields. Nothing
 * is loaded until appeared() has been called, and the store is observed only while a view is
 * shown. The bridge holds the filters and the expanded id, while the model owns the listed events
 * and a copy of that id.
 */
#include "settingswindow/ActivityHistoryBridge.h"

#include "appcore/AppState.h"
#include "demo/DemoModeManager.h"
#include "history/ActivityHistoryStore.h"
#include "history/ActivityHistoryWeeklySummary.h"
#include "presentation/AppIconSources.h"
#include "platform/StringTables.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Scheduler.h"
#include "processes/AppIconLoader.h"
#include "settings/AppNotifications.h"
#include "settingswindow/ActivityHistoryRows.h"
#include "settingswindow/ActivityHistoryText.h"

#include <QLocale>

namespace orvo {

ActivityHistoryListModel::ActivityHistoryListModel(QObject* parent) : QAbstractListModel(parent) {}

// The list is flat, so a valid parent, which would be one of its own rows, has no children.
int ActivityHistoryListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(items_.size()); }

QHash<int, QByteArray> ActivityHistoryListModel::roleNames() const
{
    return {{KindRole, "kind"},           {TitleRole, "title"},         {CountRole, "count"},
            {EventIdRole, "eventId"},     {MessageRole, "message"},     {SectionNameRole, "sectionName"},
            {SymbolRole, "symbol"},       {TintRole, "tint"},           {FailedRole, "failed"},
            {OutcomeNameRole, "outcomeName"}, {TimeLabelRole, "timeLabel"}, {IconSourceRole, "iconSource"},
            {ExpandedRole, "expanded"},   {WhyRole, "why"},             {MethodRole, "method"},
            {TriggeredByRole, "triggeredBy"}};
}

QVariant ActivityHistoryListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(items_.size()))
        return {};
    const Item& item = items_[std::size_t(index.row())];
    // A group of zero or more marks a header and holds its day group, with count as the number of
    // events below it. A negative group marks an event row, whose event field is an index into
    // events_. So {0, 3, 0} heads three events and {-1, 0, 2} shows events_[2].
    if (item.group >= 0) {
        switch (role) {
        case KindRole:
            return QStringLiteral("header");
        case TitleRole:
            return localizedString(titleKey(ActivityHistoryDayGroup(item.group)));
        case CountRole:
            return item.count;
        case EventIdRole:
            return QString();
        default:
            return {};
        }
    }
    const ActivityHistoryEvent& event = events_[item.event];
    const QString id = event.id.toString(QUuid::WithoutBraces);
    switch (role) {
    case KindRole:
        return QStringLiteral("row");
    case EventIdRole:
        return id;
    case MessageRole:
        return localizedHistoryText(event.message);
    case SectionNameRole:
        return displayName(event.displaySection());
    case SymbolRole:
        return historySymbolName(event.displaySection());
    case TintRole:
        return historyTint(event.displaySection());
    case FailedRole:
        return event.outcome == ActivityHistoryEvent::Outcome::failed;
    case OutcomeNameRole:
        return displayName(event.outcome);
    case TimeLabelRole:
        // The label depends on now_ as well as on the event, which is why setList() stores the
        // time even when the list itself is unchanged.
        return historyTimeLabel(event.timestamp, now_, StringTables::displayLocale(), calendar_);
    case IconSourceRole: {
        // An event without a usable application identifier is never looked up.
        const QString bundleId = event.bundleId.value_or(QString());
        if (bundleId.trimmed().isEmpty() || !AppIconLoader::shared().icon(bundleId))
            return QString();
        return AppIconSources::liveSource(bundleId, AppIconSources::iconRevision());
    }
    case ExpandedRole:
        // Compared as text, so the expanded id must have the form that EventIdRole returns,
        // without braces.
        return id == expanded_;
    case WhyRole:
        return historyWhyText(event);
    case MethodRole:
        return historyMethodText(event);
    case TriggeredByRole:
        return historyTriggeredByText(event);
    default:
        return {};
    }
}

void ActivityHistoryListModel::setList(std::vector<ActivityHistoryEvent> events, std::vector<Item> items, Date now, const HistoryCalendar& calendar)
{
    // Compares the layout only: the headers, their counts and the event each row points at. The
    // events themselves are compared below.
    const bool sameItems = items.size() == items_.size()
        && std::equal(items.begin(), items.end(), items_.begin(),
                      [](const Item& a, const Item& b) { return a.group == b.group && a.count == b.count && a.event == b.event; });
    // Time labels are worked out relative to the current day, so the same events need a reset once
    // midnight has passed.
    const bool sameDay = calendar.startOfDay(now) == calendar_.startOfDay(now_);
    // A reset makes attached views drop and rebuild their rows, so it is avoided when the new list
    // equals the old one. The passed vectors are then discarded and the old ones stay in use.
    if (sameItems && sameDay && events == events_) {
        now_ = now;
        return;
    }
    // Taken before the swap, and compared only after endResetModel(), so that whoever handles
    // countChanged finds the new list in place.
    const int before = count();
    beginResetModel();
    events_ = std::move(events);
    items_ = std::move(items);
    now_ = now;
    calendar_ = calendar;
    endResetModel();
    if (count() != before)
        Q_EMIT countChanged();
}

// Returns a model row, not an index into events_: with one header on top, events_[0] is found at
// row 1. The result is -1 for an empty id or an event that the current filters leave out.
int ActivityHistoryListModel::indexOfEvent(const QString& id) const
{
    if (id.isEmpty())
        return -1;
    const QUuid uuid(id);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].group < 0 && events_[items_[i].event].id == uuid)
            return int(i);
    return -1;
}

void ActivityHistoryListModel::setExpanded(const QString& previous, const QString& current)
{
    // Stored before the signals go out, because a view may read ExpandedRole while it handles
    // dataChanged. At most two rows are announced, the one that closes and the one that opens; an
    // id that is empty or not listed is skipped.
    expanded_ = current;
    for (const QString& id : {previous, current}) {
        const int row = indexOfEvent(id);
        if (row >= 0)
            Q_EMIT dataChanged(index(row), index(row), {ExpandedRole});
    }
}

void ActivityHistoryListModel::iconsChanged()
{
    // An empty list has no first or last row to name. Listing only the icon role spares the view
    // from reading the texts again.
    if (!items_.empty())
        Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1), {IconSourceRole});
}

namespace {

QString rawOrEmpty(const auto& value) { return value ? rawValue(*value) : QString(); }

// A raw value from the view: "" is none; an unknown text is refused.
template <class E>
std::optional<std::optional<E>> optionalChoice(const QVariant& value)
{
    // The outer optional tells whether the value is accepted, the inner one whether a choice is
    // set. Empty text gives an outer value with nothing inside, which clears the filter; an
    // unknown text or another type gives no outer value, which leaves the filter alone.
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString text = value.toString();
    if (text.isEmpty())
        return std::optional<E>();
    if (const auto parsed = fromRawValue<E>(text))
        return std::optional<E>(*parsed);
    return std::nullopt;
}

QVariantMap emptyWeeklySummary()
{
    // Stands in until the first load and whenever there is no store: zero counts, with coverage
    // reported as complete.
    return {{QStringLiteral("automaticallyHandled"), 0}, {QStringLiteral("protectedDecisions"), 0},
            {QStringLiteral("needsAttention"), 0}, {QStringLiteral("isCoverageComplete"), true}};
}

QVariantMap historyOption(const QString& value, const QString& text, const QString& symbol = {}, const QString& tint = {})
{
    return {{QStringLiteral("value"), value}, {QStringLiteral("text"), text}, {QStringLiteral("symbol"), symbol}, {QStringLiteral("tint"), tint}};
}

} // namespace

ActivityHistoryBridge::ActivityHistoryBridge(QObject* parent)
    : ActivityHistoryBridge(AppState::shared().activityHistoryStore, HistoryCalendar::current(), parent) {}

// Only fields and observers are set up here; the list stays empty until appeared(). The list model
// is a child object and is deleted with the bridge.
ActivityHistoryBridge::ActivityHistoryBridge(ActivityHistoryStore* store, HistoryCalendar calendar, QObject* parent)
    : FieldTable(parent), store_(store), calendar_(std::move(calendar)), weekly_(emptyWeeklySummary()), rows_(new ActivityHistoryListModel(this))
{
    // A filter that may be none: its raw value, "" for none.
    const auto optionalFilter = [this](const char* key, auto member) {
        using E = typename std::remove_reference_t<decltype(filters_.*member)>::value_type;
        return ViewField{QString::fromLatin1(key), [this, member] { return QVariant(rawOrEmpty(filters_.*member)); },
                         [this, member](const QVariant& value) {
                             if (const auto choice = optionalChoice<E>(value)) {
                                 // The change is made on a copy, because applyFilters() compares
                                 // the new filters with the current ones to decide whether to
                                 // reload.
                                 Filters next = filters_;
                                 next.*member = *choice;
                                 applyFilters(std::move(next));
                             }
                         }};
    };
    declareFields({
        {QStringLiteral("appFilter"), [this] { return QVariant(filters_.appFilter); },
         [this](const QVariant& value) {
             if (value.typeId() != QMetaType::QString)
                 return;
             Filters next = filters_;
             next.appFilter = value.toString();
             applyFilters(std::move(next));
         }},
        optionalFilter("selectedSection", &Filters::section),
        optionalFilter("selectedOutcome", &Filters::outcome),
        optionalFilter("selectedSummaryMetric", &Filters::metric),
        {QStringLiteral("selectedTimeRange"), [this] { return QVariant(rawValue(filters_.timeRange)); },
         [this](const QVariant& value) {
             const auto choice = optionalChoice<ActivityHistoryTimeRange>(value);
             // A time range cannot be none, so empty text is ignored here just like a refused
             // value, where the optional filters would be cleared by it.
             if (!choice || !*choice)
                 return;
             Filters next = filters_;
             next.timeRange = **choice;
             applyFilters(std::move(next));
         }},
        shown("hasActiveFilters", [this] { return QVariant(hasActiveFilters()); }),
        shown("weeklySummary", [this] { return QVariant(weekly_); }),
        shown("hasRecordedEvents", [this] { return QVariant(hasRecordedEvents_); }),
        shown("expandedEventId", [this] { return QVariant(expanded_); }),
    });
    auto& center = NotificationCenter::defaultCenter();
    // With no view shown there is no one to redraw, so the signal is skipped.
    iconsSub_ = center.addObserver(QStringLiteral("AppIconDidUpdate"), [this](const Notification&) {
        if (shown_ > 0)
            rows_->iconsChanged();
    });
    notClosedSub_ = center.addObserver(AppNotifications::filterActivityHistoryNotClosed, [this](const Notification&) { showNotClosedActivity(); });
    // Demo mode lists its sample history in place of the user's, and leaving it brings that back.
    demoSub_ = center.addObserver(DemoModeManager::stateChangedNotificationName, [this](const Notification&) {
        reload();
        refreshValues();
    });
}

ActivityHistoryBridge::~ActivityHistoryBridge() = default;

void ActivityHistoryBridge::bindStore()
{
    // The old subscription ends before a new one is made, so one store change cannot trigger two
    // reloads. Without a store it stays empty.
    eventsSub_ = {};
    if (store_)
        eventsSub_ = store_->events.subscribeAfterChange([this](const std::vector<ActivityHistoryEvent>&) {
            reload();
            refreshValues();
        });
}

bool ActivityHistoryBridge::hasActiveFilters() const
{
    // An app filter made only of spaces counts as none. Today is the resting range, so any other
    // range makes the filters active.
    return !filters_.appFilter.trimmed().isEmpty() || filters_.section || filters_.outcome || filters_.metric
        || filters_.timeRange != ActivityHistoryTimeRange::today;
}

QVariantList ActivityHistoryBridge::sectionOptions()
{
    // The first entry has an empty value, which the section field reads as no filter. The texts of
    // the entries after it are localization keys, not translated text.
    QVariantList list{historyOption(QString(), QStringLiteral("All"))};
    for (const auto& [section, raw] : rawEnumCases<ActivityHistoryDisplaySection>())
        list.append(historyOption(rawValue(section), localizationKey(section), historySymbolName(section), historyTint(section)));
    return list;
}

QVariantList ActivityHistoryBridge::rangeOptions()
{
    // No entry with an empty value is offered, since the time range field ignores one.
    QVariantList list;
    for (const auto& [range, raw] : rawEnumCases<ActivityHistoryTimeRange>())
        list.append(historyOption(rawValue(range), localizationKey(range)));
    return list;
}

QVariantList ActivityHistoryBridge::outcomeOptions()
{
    QVariantList list;
    for (const auto& [outcome, raw] : rawEnumCases<ActivityHistoryEvent::Outcome>())
        list.append(historyOption(rawValue(outcome), localizationKey(outcome)));
    return list;
}

QVariantList ActivityHistoryBridge::metricOptions()
{
    using M = ActivityHistorySummaryMetric;
    return {historyOption(rawValue(M::automaticallyHandled), localizationKey(M::automaticallyHandled), QStringLiteral("checkmark.circle"), QStringLiteral("green")),
            historyOption(rawValue(M::protectedDecisions), localizationKey(M::protectedDecisions), QStringLiteral("shield"), QStringLiteral("blue")),
            historyOption(rawValue(M::needsAttention), localizationKey(M::needsAttention), QStringLiteral("exclamationmark.triangle"), QStringLiteral("orange"))};
}

void ActivityHistoryBridge::selectSummaryMetric(const QString& metric)
{
    const auto parsed = fromRawValue<ActivityHistorySummaryMetric>(metric);
    if (!parsed)
        return;
    // The metric replaces the section and outcome filters and sets the range to seven days, but
    // the app filter stays. With app "mail", outcome failed and range today, the result is app
    // "mail", the metric and the last seven days. An unknown metric has already returned without
    // touching the filters.
    Filters next = filters_;
    next.metric = *parsed;
    next.section.reset();
    next.outcome.reset();
    next.timeRange = ActivityHistoryTimeRange::last7Days;
    applyFilters(std::move(next));
}

// Does nothing when the filters are at their defaults already, because applyFilters() finds no
// difference.
void ActivityHistoryBridge::clearFilters() { applyFilters(Filters{}); }

void ActivityHistoryBridge::applyFilters(Filters next)
{
    if (next == filters_)
        return;
    // The order matters: reload() reads filters_ and expanded_, so both are settled first, and
    // refreshValues() comes last because it publishes the counts that reload() has just stored.
    filters_ = std::move(next);
    setExpanded(QString());
    reload();
    refreshValues();
}

void ActivityHistoryBridge::showNotClosedActivity()
{
    // Starts from the defaults, so an earlier app, outcome or metric filter cannot hide the events
    // being asked for. Unlike applyFilters() this reloads even when the same filter is already
    // set.
    filters_ = Filters{};
    filters_.section = ActivityHistoryDisplaySection::notClosed;
    setExpanded(QString());
    reload();
    refreshValues();
}

void ActivityHistoryBridge::setExpanded(const QString& id)
{
    if (id == expanded_)
        return;
    // The old id is kept because the model has to announce the row that closes as well as the one
    // that opens.
    const QString previous = std::exchange(expanded_, id);
    rows_->setExpanded(previous, expanded_);
}

void ActivityHistoryBridge::toggleExpanded(const QString& eventId)
{
    // Toggling the open event closes it; another one opens only if it is listed, and its opening
    // closes the previous one. An id that is not in the list leaves the state as it was.
    if (eventId == expanded_)
        setExpanded(QString());
    else if (rows_->indexOfEvent(eventId) >= 0)
        setExpanded(eventId);
    refreshValues();
}

void ActivityHistoryBridge::appeared()
{
    // Counted first, because reload() returns at once while no view is shown. A second view finds
    // the subscription in place and keeps it, but the filters and the expanded row start afresh
    // each time.
    ++shown_;
    if (!eventsSub_)
        bindStore();
    filters_ = Filters{};
    setExpanded(QString());
    reload();
    refreshValues();
}

// When a page is rebuilt, the new view's appeared() raises the count to 2 and the old view's call
// here lowers it to 1, so the subscription stays. Only the step from 1 to 0 ends it, and a surplus
// call at 0 is ignored.
void ActivityHistoryBridge::disappeared()
{
    // A view that goes after its successor came (a rebuilt page) leaves the newer one listed.
    if (shown_ > 0 && --shown_ == 0)
        eventsSub_ = {};
}

void ActivityHistoryBridge::reload()
{
    // Hidden pages cost no store query; appeared() makes up for changes missed in the meantime.
    if (shown_ <= 0)
        return;
    ++reloads_;
    const Date now = Scheduler::main().wallNow();
    std::vector<ActivityHistoryEvent> listed;
    QVariantMap weekly = emptyWeeklySummary();
    bool recorded = false;
    // May still be null outside demo mode. The empty defaults above then go through to the model,
    // which clears an earlier list.
    ActivityHistoryStore* const store = DemoModeManager::shared().isDemoModeActive.get() ? &DemoModeManager::shared().sampleHistoryStore() : store_;
    if (store) {
        // The summary and the recorded flag take no filters, so they stay put while the list
        // narrows. This lets a view tell an empty history from filters that match nothing.
        const ActivityHistoryWeeklySummary summary = store->weeklySummary();
        weekly = {{QStringLiteral("automaticallyHandled"), qlonglong(summary.automaticallyHandled())},
                  {QStringLiteral("protectedDecisions"), qlonglong(summary.protectedDecisions())},
                  {QStringLiteral("needsAttention"), qlonglong(summary.needsAttention())},
                  {QStringLiteral("isCoverageComplete"), summary.isCoverageComplete()}};
        recorded = !store->events.get().empty();
        listed = store->filteredEvents(ActivityHistoryFilter(filters_.appFilter, std::nullopt, filters_.section, filters_.outcome,
                                                              filters_.metric, filters_.timeRange));
    }
    // Header and rows in one list; the events stay where they are and the items point at them.
    std::vector<ActivityHistoryListModel::Item> items;
    // Room for the events and a few headers; the vector grows if there are more.
    items.reserve(listed.size() + 4);
    // The sections hold pointers into listed, so it must not be changed or moved until the loop
    // below has turned them into indexes.
    const auto sections = historyDaySections(listed, now, calendar_);
    for (const auto& section : sections) {
        items.push_back({int(section.group), int(section.events.size()), 0});
        // The distance from the start of listed is the index: the third event gives 2. Indexes
        // also stay valid when setList() keeps its old, equal events and discards the new vector,
        // where pointers would dangle.
        for (const ActivityHistoryEvent* event : section.events)
            items.push_back({-1, 0, std::size_t(event - listed.data())});
    }
    // Logged before the move below, which would leave listed without a size worth reporting.
    qCInfo(log::ui(), "activity history lists %zu of %zu events (section: %s, outcome: %s, range: %s)", listed.size(),
           store ? store->events.get().size() : std::size_t(0), filters_.section ? rawValueView(*filters_.section).data() : "any",
           filters_.outcome ? rawValueView(*filters_.outcome).data() : "any", rawValueView(filters_.timeRange).data());
    // The id goes in before the list, so rows rebuilt by the reset read the right expanded state
    // at once.
    rows_->setExpandedId(expanded_);
    rows_->setList(std::move(listed), std::move(items), now, calendar_);
    // These two are stored without telling the view, so a caller of reload() has to follow it with
    // refreshValues().
    weekly_ = std::move(weekly);
    hasRecordedEvents_ = recorded;
}

} // namespace orvo
