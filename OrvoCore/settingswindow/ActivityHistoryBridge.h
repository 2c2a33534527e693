#pragma once

#include "history/ActivityHistoryTimeRange.h"
#include "history/ActivityHistorySummaryMetric.h"
#include "history/HistoryCalendar.h"
#include "platform/Observable.h"
#include "presentation/FieldTable.h"
#include "vocabulary/ActivityHistoryEvent.h"

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>
#include <vector>

namespace orvo {

class ActivityHistoryStore;

// The listed history as one flat list: a header item before the rows of each day group. Roles are
// worked out when asked, so a long history costs only the rows on screen.
//
// Roles: kind ("header" or "row"); for a header: title (the group's text), count; for a row:
// eventId, message (in the current language), sectionName, symbol, tint, failed, outcomeName,
// timeLabel, iconSource ("" for none), expanded, why, method and triggeredBy ("" when the line is
// not shown).
class ActivityHistoryListModel final : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        TitleRole,
        CountRole,
        EventIdRole,
        MessageRole,
        SectionNameRole,
        SymbolRole,
        TintRole,
        FailedRole,
        OutcomeNameRole,
        TimeLabelRole,
        IconSourceRole,
        ExpandedRole,
        WhyRole,
        MethodRole,
        TriggeredByRole,
    };

    struct Item {
        int group = -1; // a header of this day group; -1 for a row
        int count = 0;
        std::size_t event = 0; // index into the events
    };

    explicit ActivityHistoryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(items_.size()); }

    // Replaces the whole list; the same list again changes nothing.
    void setList(std::vector<ActivityHistoryEvent> events, std::vector<Item> items, Date now, const HistoryCalendar& calendar);
    void setExpanded(const QString& previous, const QString& current);
    void setExpandedId(const QString& id) { expanded_ = id; }
    // Icons loaded later: only that role changes.
    void iconsChanged();
    Q_INVOKABLE int indexOfEvent(const QString& id) const;
    const std::vector<ActivityHistoryEvent>& events() const { return events_; }
    const std::vector<Item>& items() const { return items_; }

Q_SIGNALS:
    void countChanged();

private:
    std::vector<ActivityHistoryEvent> events_;
    std::vector<Item> items_;
    Date now_;
    HistoryCalendar calendar_;
    QString expanded_;
};

// The Activity History tab over the live history store. It only reads the history: its state is
// the filter the user picked and the one expanded row, which start afresh each time the tab
// appears. Every filter change collapses the expanded row and lists again; a newly recorded event
// lists again and keeps it. "FilterActivityHistoryNotClosed" shows today's events that were not
// closed. Day groups follow local days in the user's calendar and its daylight-saving changes.
//
// QML: values: the filters, each writable through setValue (appFilter as text; selectedSection,
// selectedOutcome, selectedSummaryMetric as a raw value, "" for none; selectedTimeRange as a raw
// value: a value of another kind or an unknown one writes nothing), hasActiveFilters,
// weeklySummary ({automaticallyHandled, protectedDecisions, needsAttention, isCoverageComplete}),
// hasRecordedEvents, expandedEventId; the constant option tables (sectionOptions, rangeOptions,
// outcomeOptions, metricOptions: {value, text, symbol, tint}; text a string-table key) and rows
// (ActivityHistoryListModel); toggleExpanded(id), selectSummaryMetric(metric), clearFilters(),
// appeared(), disappeared().
class ActivityHistoryBridge final : public FieldTable {
    Q_OBJECT
    Q_PROPERTY(ActivityHistoryListModel* rows READ rows CONSTANT)
    // Constant, and so not in `values`: a table handed on there would reach QML again with every
    // change and rebuild the menus it feeds.
    Q_PROPERTY(QVariantList sectionOptions READ sectionOptions CONSTANT)
    Q_PROPERTY(QVariantList rangeOptions READ rangeOptions CONSTANT)
    Q_PROPERTY(QVariantList outcomeOptions READ outcomeOptions CONSTANT)
    Q_PROPERTY(QVariantList metricOptions READ metricOptions CONSTANT)

public:
    struct Filters {
        QString appFilter;
        std::optional<ActivityHistoryDisplaySection> section;
        std::optional<ActivityHistoryEvent::Outcome> outcome;
        std::optional<ActivityHistorySummaryMetric> metric;
        ActivityHistoryTimeRange timeRange = ActivityHistoryTimeRange::today;
        bool operator==(const Filters&) const = default;
    };

    // Follows AppState::shared().activityHistoryStore in the user's calendar.
    explicit ActivityHistoryBridge(QObject* parent = nullptr);
    // The given store (which must outlive the bridge; none lists nothing) in the given calendar.
    ActivityHistoryBridge(ActivityHistoryStore* store, HistoryCalendar calendar, QObject* parent = nullptr);
    ~ActivityHistoryBridge() override;

    const Filters& currentFilters() const { return filters_; }
    ActivityHistoryListModel* rows() const { return rows_; }
    static QVariantList sectionOptions();
    static QVariantList rangeOptions();
    static QVariantList outcomeOptions();
    static QVariantList metricOptions();

    // A summary card: that metric over the last seven days, section and outcome cleared, the search kept.
    Q_INVOKABLE void selectSummaryMetric(const QString& metric);
    Q_INVOKABLE void clearFilters();
    // Expands the row, or collapses it when it is the expanded one; an unknown id changes nothing.
    Q_INVOKABLE void toggleExpanded(const QString& eventId);
    // The tab was opened: its state starts afresh and the history is listed.
    Q_INVOKABLE void appeared();
    // The tab was left: nothing is listed again until it appears (counted per view).
    Q_INVOKABLE void disappeared();
    // Today's events that were not closed, everything else cleared.
    void showNotClosedActivity();
    // How many times the list was worked out (for tests of what triggers it).
    int reloadCount() const { return reloads_; }

private:
    bool hasActiveFilters() const;
    void bindStore();
    // Lists again; what QML is told follows at the end of the change that asked for it.
    void reload();
    void applyFilters(Filters next);
    void setExpanded(const QString& id);

    ActivityHistoryStore* store_;
    HistoryCalendar calendar_;
    Subscription eventsSub_;
    Subscription iconsSub_;
    Subscription notClosedSub_;
    Subscription demoSub_;
    Filters filters_;
    QString expanded_;
    QVariantMap weekly_;
    bool hasRecordedEvents_ = false;
    int shown_ = 0; // views showing the tab
    int reloads_ = 0;
    ActivityHistoryListModel* rows_;
};

} // namespace orvo
