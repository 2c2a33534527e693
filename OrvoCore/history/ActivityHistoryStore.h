#pragma once

#include "vocabulary/ActivityHistoryEvent.h"
#include "history/ActivityHistoryFilter.h"
#include "history/ActivityHistorySummaryCounts.h"
#include "history/ActivityHistoryWeeklySummary.h"
#include "platform/Observable.h"
#include "platform/Signal.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace orvo {

class UserDefaults;

// The activity history: newest first, free of events that later ones made redundant, at most
// retentionLimit long. Every recording publishes at once; writes to the user defaults are
// coalesced into one a quarter of a second after the first recording of a burst. Main thread only.
class ActivityHistoryStore final : public ObservableObject, public std::enable_shared_from_this<ActivityHistoryStore> {
    struct ConstructionKey {
        explicit ConstructionKey() = default;
    };

public:
    using Event = ActivityHistoryEvent;
    using Clock = std::function<Date()>;
    using PersistData = std::function<void(const QByteArray&)>;
    using ScheduleFlush = std::function<void(std::function<void()>)>;

    static constexpr const char* kDefaultsKey = "activityHistory.events";
    static constexpr std::int64_t kDefaultRetentionLimit = 1000;
    static constexpr double kFlushDelay = 0.25;

    // Loads the stored history before it returns. Absent now: the scheduler's wall clock. Absent
    // persistData: store the bytes as a data value in defaults (which must outlive the store).
    // Absent scheduleFlush: defaultScheduleFlush.
    static std::shared_ptr<ActivityHistoryStore> create(UserDefaults& defaults, QString defaultsKey,
                                                        std::int64_t retentionLimit, Clock now = {},
                                                        PersistData persistData = {}, ScheduleFlush scheduleFlush = {});
    ActivityHistoryStore(ConstructionKey, UserDefaults& defaults, QString defaultsKey, std::int64_t retentionLimit,
                         Clock now, PersistData persistData, ScheduleFlush scheduleFlush);
    ActivityHistoryStore(const ActivityHistoryStore&) = delete;
    ActivityHistoryStore& operator=(const ActivityHistoryStore&) = delete;

    // Runs the work on the main thread kFlushDelay seconds later.
    static void defaultScheduleFlush(std::function<void()> work);

    // Replaced only by the store.
    Published<std::vector<Event>> events{*this, {}};

    void record(const Event& event);
    // Writes now when a write is pending, or when an earlier write failed and the defaults still
    // keep the history to write again; otherwise nothing.
    void flush();

    std::vector<Event> filteredEvents(const ActivityHistoryFilter& filter) const;
    std::vector<Event> filteredEvents(QString appQuery, std::optional<Event::Category> category,
                                      std::optional<ActivityHistoryDisplaySection> displaySection,
                                      std::optional<Event::Outcome> outcome,
                                      std::optional<ActivityHistorySummaryMetric> summaryMetric,
                                      ActivityHistoryTimeRange timeRange) const;
    ActivityHistorySummaryCounts summaryCounts() const;
    ActivityHistoryWeeklySummary weeklySummary() const;

    // The stored form of the current list: a compact UTF-8 JSON array of event objects, newest
    // first. Throws EncodingError when an event cannot be written.
    QByteArray encodedEvents() const;

    Date now() const { return now_(); }
    std::int64_t retentionLimit() const { return retentionLimit_; }
    const QString& defaultsKey() const { return defaultsKey_; }
    UserDefaults& defaults() const { return defaults_; }
    // A write is scheduled, or the last one failed and the defaults keep it to write again.
    bool hasPendingPersistence() const;

    // Takes in the stored history after another program changed it, with the events recorded here
    // since the last write on top. A stored history that cannot be read is kept as a copy of its file
    // and the history in memory is written in its place.
    void takeInStoredEvents();

private:
    void loadPersistedEvents();
    // The stored events, read one by one; nothing when the stored value is no JSON array.
    std::optional<std::vector<Event>> decodedStoredEvents(const QByteArray& stored) const;
    void persistNow();
    // Sorts newest first, drops redundant events and cuts to the limit.
    static std::vector<Event> normalizedEvents(std::vector<Event> events, std::int64_t retentionLimit);
    // The same for a list already sorted newest first.
    static std::vector<Event> normalizedSortedEvents(std::vector<Event> sorted, std::int64_t retentionLimit);

    UserDefaults& defaults_;
    const QString defaultsKey_;
    const std::int64_t retentionLimit_;
    const Clock now_;
    const PersistData persistData_;
    const ScheduleFlush scheduleFlush_;
    bool hasPendingPersistence_ = false;
    // Recorded here and not yet handed to the defaults.
    std::vector<Event> recordedSinceWrite_;
    Subscription storeChanges_;
};

} // namespace orvo
