/*
 * Keeps the activity history in memory, newest first, and stores it as one JSON array under a
 * defaults key. Loaded, recorded and externally changed events all pass through the same
 * normalization, which orders them, drops repeats and superseded quit events, and applies the
 * retention limit. Recording updates the list at once but writes it later, with one scheduled
 * write for a whole burst; flush() does the write immediately. Events not yet written are also
 * held apart, so that a change made by another program cannot lose them. The queries at the end
 * read the current list and leave it unchanged.
 */
#include "history/ActivityHistoryStore.h"

#include "platform/Json.h"
#include "platform/Scheduler.h"
#include "platform/UserDefaults.h"
#include "platform/Hashing.h"

#include <QHash>
#include <QLoggingCategory>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

namespace orvo {

namespace {

Q_LOGGING_CATEGORY(historyLog, "com.brumix.Orvo.ActivityHistory", QtInfoMsg)

using Event = ActivityHistoryEvent;

// Repeats of one event within this many seconds of the kept one are dropped.
constexpr double kDuplicateWindow = 2.0;
// A note that a quit started is dropped when a result for the same application follows this soon.
constexpr double kQuitResultWindow = 10.0;
constexpr double kDayInSeconds = 86400.0;

// Order of the canonical upper-case texts of two identifiers: the text is the identifier's bytes
// in hexadecimal, in order, so comparing the fields in order gives the same answer.
bool uuidTextLess(const QUuid& a, const QUuid& b)
{
    // Each field is compared as an unsigned number, which agrees with its fixed-width hexadecimal
    // text: 0x0a comes before 0x10 in both.
    if (a.data1 != b.data1)
        return a.data1 < b.data1;
    if (a.data2 != b.data2)
        return a.data2 < b.data2;
    if (a.data3 != b.data3)
        return a.data3 < b.data3;
    return std::memcmp(a.data4, b.data4, sizeof a.data4) < 0;
}

// Newest first; equal times by identifier text.
bool comesBefore(const Event& a, const Event& b)
{
    // The sorts need a strict order, which a time that is not a number would break; record() turns
    // such events away.
    if (a.timestamp != b.timestamp)
        return a.timestamp > b.timestamp;
    return uuidTextLess(a.id, b.id);
}

// d is within w seconds after t, both ends included.
bool isWithin(Date d, Date t, double w)
{
    // With t at 10 and w of 2, 12 is within and 12.1 is not. A d before t gives a negative
    // difference and is never within.
    const double delta = d.secondsSince(t);
    return delta >= 0 && delta <= w;
}

// The duplicate key of an event: category, action, outcome, reason, bundle identifier, name and
// attempt identifier, compared field by field (an absent value equals only an absent value).
struct DuplicateKeyHash {
    std::size_t operator()(const Event* e) const
    {
        // Hashes the event pointed to, not the pointer, so two separate events with the same key
        // meet. Identifier, time, message and details are left out; they may differ between
        // repeats.
        std::size_t h = qHashMulti(0, int(e->category), int(e->action), int(e->outcome), int(e->reasonCode));
        h = hashOptional(h, e->bundleId);
        h = hashOptional(h, e->appName);
        return e->quitAttemptID ? qHashMulti(h, true, *e->quitAttemptID) : qHashMulti(h, false);
    }
};

struct DuplicateKeyEqual {
    bool operator()(const Event* a, const Event* b) const
    {
        // Must cover the same fields as the hash. A field added to the hash alone would give equal
        // keys different hashes, and repeats would no longer be found.
        return a->category == b->category && a->action == b->action && a->outcome == b->outcome && a->reasonCode == b->reasonCode
            && a->bundleId == b->bundleId && a->appName == b->appName && a->quitAttemptID == b->quitAttemptID;
    }
};

} // namespace

// The store has to be owned by a shared pointer, because record() takes a weak reference to itself
// for the delayed write.
std::shared_ptr<ActivityHistoryStore> ActivityHistoryStore::create(UserDefaults& defaults, QString defaultsKey,
                                                                   std::int64_t retentionLimit, Clock now,
                                                                   PersistData persistData, ScheduleFlush scheduleFlush)
{
    return std::make_shared<ActivityHistoryStore>(ConstructionKey{}, defaults, std::move(defaultsKey), retentionLimit,
                                                  std::move(now), std::move(persistData), std::move(scheduleFlush));
}

// Empty callbacks are replaced by working ones here, so the rest of the class calls them without
// checking. The default writer copies defaultsKey_, which therefore must be declared ahead of
// persistData_, and it refers to defaults, which must outlive the store.
ActivityHistoryStore::ActivityHistoryStore(ConstructionKey, UserDefaults& defaults, QString defaultsKey,
                                           std::int64_t retentionLimit, Clock now, PersistData persistData,
                                           ScheduleFlush scheduleFlush)
    : defaults_(defaults),
      defaultsKey_(std::move(defaultsKey)),
      retentionLimit_(retentionLimit),
      now_(now ? std::move(now) : Clock([] { return Scheduler::main().wallNow(); })),
      persistData_(persistData ? std::move(persistData)
                               : PersistData([&defaults, key = defaultsKey_](const QByteArray& bytes) { defaults.setData(key, bytes); })),
      scheduleFlush_(scheduleFlush ? std::move(scheduleFlush) : ScheduleFlush(&ActivityHistoryStore::defaultScheduleFlush))
{
    // Loading can already write the list back, so it has to come after the callbacks are set up.
    loadPersistedEvents();
    storeChanges_ = defaults_.changedElsewhere.subscribe([this](const std::vector<QString>& keys) {
        // The report names the keys that changed; changes to other settings are ignored.
        if (std::find(keys.begin(), keys.end(), defaultsKey_) != keys.end())
            takeInStoredEvents();
    });
}

void ActivityHistoryStore::takeInStoredEvents()
{
    const std::optional<QByteArray> stored = defaults_.data(defaultsKey_);
    // A key that is gone counts as an empty history, not as an unreadable one: the list is then
    // cleared down to the events not yet written.
    std::optional<std::vector<Event>> decoded = stored ? decodedStoredEvents(*stored) : std::vector<Event>{};
    if (!decoded) {
        // The unreadable value is about to be overwritten with the list in memory, so a copy of
        // the file is requested first.
        defaults_.keepCopyOfFile(QStringLiteral("the activity history another program stored cannot be read"));
        persistNow();
        return;
    }
    // The stored list replaces the one in memory, except for events recorded here since the last
    // write, which the other program cannot have seen. Those are added unless an equal event is
    // already there; their position does not matter, as the next step sorts.
    for (const Event& event : recordedSinceWrite_)
        if (std::find(decoded->begin(), decoded->end(), event) == decoded->end())
            decoded->push_back(event);
    std::vector<Event> normalized = normalizedEvents(std::move(*decoded), retentionLimit_);
    // An unchanged result is not assigned, so the list is not set again without need.
    if (normalized != events.get())
        events = std::move(normalized);
}

void ActivityHistoryStore::defaultScheduleFlush(std::function<void()> work)
{
    Scheduler::main().after(kFlushDelay, std::move(work));
}

void ActivityHistoryStore::loadPersistedEvents()
{
    const std::optional<QByteArray> stored = defaults_.data(defaultsKey_);
    if (!stored) {
        events = {};
        return;
    }
    std::optional<std::vector<Event>> decoded = decodedStoredEvents(*stored);
    // A value that is not an array starts an empty history; nothing is written at this point.
    if (!decoded) {
        events = {};
        return;
    }
    // Normalizes a copy so that the result can be compared with what was stored. If 500 events
    // were stored and the limit is now 200, the two differ and the shorter list is written back at
    // once.
    std::vector<Event> normalized = normalizedEvents(*decoded, retentionLimit_);
    const bool changed = normalized != *decoded;
    events = std::move(normalized);
    if (changed)
        persistNow();
}

std::optional<std::vector<ActivityHistoryEvent>> ActivityHistoryStore::decodedStoredEvents(const QByteArray& stored) const
{
    // Decoded one event at a time: one unreadable event costs only itself, and a history cut off
    // mid-way keeps every event before the cut.
    std::vector<Event> decoded;
    std::size_t droppedCount = 0;
    std::string firstDropReason;
    // The callback gets the elements one by one, and an exception from decoding is caught inside
    // it, so reading continues with the next element.
    const JsonArrayStream stream = parseJsonArrayElements(stored, [&](Json&& element) {
        try {
            decoded.push_back(decodeJson<Event>(element));
        } catch (const std::exception& e) { // DecodingError, or the library's type errors
            // Only the first reason is kept; the warning below gives the total, so a badly damaged
            // history does not flood the log.
            if (droppedCount++ == 0)
                firstDropReason = e.what();
        }
    });
    // The only case without a result. A history that was cut off or has damaged events still
    // returns the readable part, which may be empty.
    if (!stream.isArray) {
        qCWarning(historyLog, "the stored activity history is not a JSON array; starting with an empty history");
        return std::nullopt;
    }
    if (!stream.isComplete)
        qCWarning(historyLog, "the stored activity history ends early (%s); kept the %lld complete events before the cut",
                  stream.error.c_str(), static_cast<long long>(decoded.size()));
    else if (!stream.error.empty())
        qCWarning(historyLog, "the stored activity history has text after its end (%s); ignored it", stream.error.c_str());
    if (droppedCount > 0)
        qCWarning(historyLog, "dropped %lld unreadable activity history events (first: %s)",
                  static_cast<long long>(droppedCount), firstDropReason.c_str());
    if (stream.tooDeepElements > 0)
        qCWarning(historyLog, "dropped %lld activity history events nested too deep to read",
                  static_cast<long long>(stream.tooDeepElements));

    return decoded;
}

void ActivityHistoryStore::record(const Event& event)
{
    // Such an event has no place in the order and no JSON form: kept, it would be the newest for
    // ever and fail every later write of the history.
    if (!std::isfinite(event.timestamp.secondsSinceReferenceDate())) {
        qCWarning(historyLog, "refused a history event without a valid time (action %s)", rawValueView(event.action).data());
        return;
    }
    // Remembered until the next successful encoding, so that takeInStoredEvents() can add it to a
    // list stored by another program.
    recordedSinceWrite_.push_back(event);
    const std::vector<Event>& current = events.get();
    std::vector<Event> next;
    // The order is tested, not assumed. A sorted list needs one insertion; otherwise everything is
    // sorted again.
    if (std::is_sorted(current.begin(), current.end(), comesBefore)) {
        // The new event goes where a stable sort of [event] + current would put it: before the
        // events that order equal to it.
        next.reserve(current.size() + 1);
        // The order is descending by time: with events at 30, 20 and 10, a new one at 25 goes to
        // index 1, after 30 and before 20.
        const auto position = std::lower_bound(current.begin(), current.end(), event, comesBefore);
        next.insert(next.end(), current.begin(), position);
        next.push_back(event);
        next.insert(next.end(), position, current.end());
        events = normalizedSortedEvents(std::move(next), retentionLimit_);
    } else {
        next.reserve(current.size() + 1);
        // Placed first so that the stable sort leaves it ahead of events that order equal to it,
        // the same result as in the other branch.
        next.push_back(event);
        next.insert(next.end(), current.begin(), current.end());
        events = normalizedEvents(std::move(next), retentionLimit_);
    }

    // A write is already scheduled and will encode the list as it is then, this event included.
    if (hasPendingPersistence_)
        return;
    hasPendingPersistence_ = true;
    // The weak reference lets the store be destroyed while the write waits. The flag is checked
    // again because flush() may have written in the meantime.
    scheduleFlush_([weak = weak_from_this()] {
        auto store = weak.lock();
        if (!store || !store->hasPendingPersistence_)
            return;
        store->persistNow();
        store->hasPendingPersistence_ = false;
    });
}

void ActivityHistoryStore::flush()
{
    // The work already scheduled is not cancelled; it finds the flag down and does nothing.
    if (hasPendingPersistence_) {
        persistNow();
        hasPendingPersistence_ = false;
    }
    // Two stages: persistNow() hands the bytes to persistData_, by default the settings object,
    // and this puts them on disk. It also catches bytes handed over by an earlier scheduled write.
    if (defaults_.hasUnsavedChange(defaultsKey_) && !defaults_.flush())
        qCCritical(historyLog, "cannot write the activity history; its latest events are not on disk");
}

bool ActivityHistoryStore::hasPendingPersistence() const
{
    // True while either stage is open: events not yet encoded, or bytes the settings object has
    // not saved.
    return hasPendingPersistence_ || defaults_.hasUnsavedChange(defaultsKey_);
}

QByteArray ActivityHistoryStore::encodedEvents() const
{
    // The same bytes as dumping one array of the event objects, written event by event: no tree
    // of the whole list is built, and the output grows once.
    const std::vector<Event>& list = events.get();
    QByteArray out;
    // An allowance of 400 bytes for each event plus the two brackets, so 100 events reserve 40002
    // bytes. It is no limit; longer events make the array grow.
    out.reserve(qsizetype(list.size()) * 400 + 2);
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        // Written without indentation. Strict handling throws on text that is not valid UTF-8, and
        // persistNow() catches that.
        const std::string element = encodeJson(list[i]).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        out.append(element.data(), qsizetype(element.size()));
    }
    out += ']';
    return out;
}

void ActivityHistoryStore::persistNow()
{
    QByteArray bytes;
    try {
        // Encoding comes before any change of state: if it fails, the stored value stays as it was
        // and the unwritten events are still remembered.
        bytes = encodedEvents();
    } catch (const EncodingError& e) {
        qCWarning(historyLog, "cannot encode the activity history, write skipped: %s", e.what());
        return;
    } catch (const nlohmann::json::exception& e) {
        qCWarning(historyLog, "cannot encode the activity history, write skipped: %s", e.what());
        return;
    }
    // The bytes hold the complete list, so nothing recorded so far counts as unwritten any more.
    recordedSinceWrite_.clear();
    persistData_(bytes);
}

std::vector<ActivityHistoryEvent> ActivityHistoryStore::normalizedEvents(std::vector<Event> events, std::int64_t retentionLimit)
{
    // Stable, so events with equal time and identifier keep the order they came in.
    std::stable_sort(events.begin(), events.end(), comesBefore);
    return normalizedSortedEvents(std::move(events), retentionLimit);
}

std::vector<ActivityHistoryEvent> ActivityHistoryStore::normalizedSortedEvents(std::vector<Event> sorted, std::int64_t retentionLimit)
{
    // A limit of zero or less means no history at all. The check also makes the conversion to an
    // unsigned number in the next step valid.
    if (retentionLimit <= 0)
        return {};
    const std::size_t limit = std::uint64_t(retentionLimit) < sorted.size() ? std::size_t(retentionLimit) : sorted.size();

    // Every working store refers into `sorted`, which stays untouched until the walk is over; each
    // entry holds the time of the nearest later kept event of its kind.
    QSet<QUuid> succeededAttempts;
    QSet<QUuid> failedAttempts;
    // The keys are views into the strings of `sorted`, which avoids copying names but ties these
    // maps to its events.
    QHash<QStringView, Date> lastQuitResultByBundle;
    QHash<QStringView, Date> lastQuitResultByName;
    std::unordered_map<const Event*, Date, DuplicateKeyHash, DuplicateKeyEqual> lastByDuplicateKey;
    lastByDuplicateKey.reserve(limit);
    std::vector<std::size_t> kept;
    kept.reserve(limit);

    // Whether an event stays depends only on newer kept events, so the walk ends at the limit.
    for (std::size_t i = 0; i < sorted.size() && kept.size() < limit; ++i) {
        // The walk goes from the newest event to the oldest, so the sets and maps describe what
        // happened later than this event.
        const Event& e = sorted[i];
        const Date t = e.timestamp;
        const bool isQuit = e.category == Event::Category::quit;

        // A kept success settles its attempt. For one attempt noted at 0 s, failed at 5 s and
        // succeeded at 8 s, only the success stays.
        if (isQuit && e.quitAttemptID && succeededAttempts.contains(*e.quitAttemptID))
            continue;
        // Of several failures in one attempt, the newest stays.
        if (isQuit && e.outcome == Event::Outcome::failed && e.quitAttemptID && failedAttempts.contains(*e.quitAttemptID))
            continue;
        // This rule goes by application, not by attempt, so it also covers events without an
        // attempt identifier. A start noted at 100 s is dropped if a result for the same bundle or
        // name came at 108 s, and kept if it came at 111 s.
        if (isQuit && e.outcome == Event::Outcome::info
            && (e.action == Event::Action::quitAttempted || e.action == Event::Action::forceQuitFallbackStarted)) {
            const auto resultSoonAfter = [&](const QHash<QStringView, Date>& map, const std::optional<QString>& key) {
                // Without this, events lacking a bundle identifier or name would have no key to
                // look up; an absent value matches no result.
                if (!key)
                    return false;
                const auto it = map.constFind(QStringView(*key));
                return it != map.constEnd() && isWithin(*it, t, kQuitResultWindow);
            };
            if (resultSoonAfter(lastQuitResultByBundle, e.bundleId) || resultSoonAfter(lastQuitResultByName, e.appName))
                continue;
        }
        // The distance is measured to the nearest kept event, not to a dropped one. With equal
        // events at 10, 11.5 and 13 s, 13 stays, 11.5 is dropped, and 10 stays because it is 3
        // seconds before 13.
        if (const auto it = lastByDuplicateKey.find(&e); it != lastByDuplicateKey.end() && isWithin(it->second, t, kDuplicateWindow))
            continue;

        kept.push_back(i);
        if (isQuit) {
            // Both the outcome and the action must say that the quit succeeded; a success with
            // another action does not settle the attempt.
            if (e.outcome == Event::Outcome::success && e.quitAttemptID
                && (e.action == Event::Action::quitSucceeded || e.action == Event::Action::forceQuitSucceeded))
                succeededAttempts.insert(*e.quitAttemptID);
            if (e.outcome == Event::Outcome::failed && e.quitAttemptID)
                failedAttempts.insert(*e.quitAttemptID);
            // A blocked quit counts as a result too, just like a success or failure.
            if (e.outcome != Event::Outcome::info) {
                // Overwriting is intended: the walk moves back in time, so the newest entry in the
                // map is the result closest to the events still to come. After results at 200 and
                // 108 s it holds 108.
                if (e.bundleId)
                    lastQuitResultByBundle.insert(QStringView(*e.bundleId), t);
                if (e.appName)
                    lastQuitResultByName.insert(QStringView(*e.appName), t);
            }
        }
        lastByDuplicateKey.insert_or_assign(&e, t);
    }

    // Events are moved out only now, because the maps above refer into them during the walk.
    std::vector<Event> out;
    out.reserve(kept.size());
    for (std::size_t i : kept)
        out.push_back(std::move(sorted[i]));
    return out;
}

std::vector<ActivityHistoryEvent> ActivityHistoryStore::filteredEvents(const ActivityHistoryFilter& filter) const
{
    // An empty or blank query becomes an empty text, which matches every event, including those
    // with neither name nor bundle identifier.
    const QString query = filter.appQuery.trimmed().toLower();
    // Read once, so the time range and the metric are judged against the same moment.
    const Date current = now();
    const HistoryCalendar calendar = HistoryCalendar::current();

    std::optional<Date> lowerBound;
    switch (filter.timeRange) {
    case ActivityHistoryTimeRange::today: lowerBound = calendar.startOfDay(current); break;
    case ActivityHistoryTimeRange::last7Days: lowerBound = calendar.addingDays(current, -7); break;
    case ActivityHistoryTimeRange::all: break;
    }

    // Absent and empty differ: no metric lets all events through, while a metric that matches
    // nothing gives an empty set and so an empty result.
    std::optional<QSet<QUuid>> metricIds;
    if (filter.summaryMetric) {
        metricIds.emplace();
        for (const Event& e : matchingEvents(*filter.summaryMetric, events.get(), current, calendar))
            metricIds->insert(e.id);
    }

    const auto matchesQuery = [&query](const Event& e) {
        if (query.isEmpty())
            return true;
        if (e.appName && e.appName->toLower().contains(query))
            return true;
        return e.bundleId && e.bundleId->toLower().contains(query);
    };

    std::vector<Event> out;
    // An event must pass all the given criteria. The result keeps the order of the list, and an
    // event exactly at the lower bound is included.
    for (const Event& e : events.get()) {
        if (filter.category && *filter.category != e.category)
            continue;
        if (filter.displaySection && *filter.displaySection != e.displaySection())
            continue;
        if (filter.outcome && *filter.outcome != e.outcome)
            continue;
        if (metricIds && !metricIds->contains(e.id))
            continue;
        if (lowerBound && e.timestamp < *lowerBound)
            continue;
        if (!matchesQuery(e))
            continue;
        out.push_back(e);
    }
    return out;
}

std::vector<ActivityHistoryEvent> ActivityHistoryStore::filteredEvents(QString appQuery, std::optional<Event::Category> category,
                                                                       std::optional<ActivityHistoryDisplaySection> displaySection,
                                                                       std::optional<Event::Outcome> outcome,
                                                                       std::optional<ActivityHistorySummaryMetric> summaryMetric,
                                                                       ActivityHistoryTimeRange timeRange) const
{
    return filteredEvents(ActivityHistoryFilter(std::move(appQuery), category, displaySection, outcome, summaryMetric, timeRange));
}

ActivityHistorySummaryCounts ActivityHistoryStore::summaryCounts() const
{
    // A fixed 24 hours, not a calendar day.
    const Date cutoff = now().addingSeconds(-kDayInSeconds);
    ActivityHistorySummaryCounts counts;
    // The total covers the whole list, however old, while the counters below cover the last day
    // only. An event exactly 24 hours old still counts.
    counts.totalEvents = std::int64_t(events->size());
    for (const Event& e : events.get()) {
        if (e.timestamp < cutoff)
            continue;
        // Each event raises at most one counter; sections without a counter show up in the total
        // alone.
        switch (e.displaySection()) {
        case ActivityHistoryDisplaySection::recentlyClosed: ++counts.closedLast24Hours; break;
        case ActivityHistoryDisplaySection::keptOpen: ++counts.keptOpenLast24Hours; break;
        case ActivityHistoryDisplaySection::notClosed: ++counts.notClosedLast24Hours; break;
        case ActivityHistoryDisplaySection::protectionActivity: ++counts.protectionLast24Hours; break;
        case ActivityHistoryDisplaySection::ruleChanges: ++counts.changesLast24Hours; break;
        default: break;
        }
    }
    return counts;
}

ActivityHistoryWeeklySummary ActivityHistoryStore::weeklySummary() const
{
    // Computed from the current list at each call, so the caller gets a snapshot that does not
    // follow later events.
    return ActivityHistoryWeeklySummary(events.get(), now(), retentionLimit_, HistoryCalendar::current());
}

} // namespace orvo
