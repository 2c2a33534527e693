/*
 * Checks how the history store loads, records, normalises and saves its events. A recording
 * changes the published list at once and leaves one deferred write pending, which a flush can
 * bring forward; loading sorts the stored list newest first, drops redundant or unreadable events,
 * cuts it to the limit and writes it back if that changed it. Most tests share a fixture whose
 * scheduler moves only when told to, so the delay is tested without waiting. The last two use
 * defaults backed by a real file, to cover failed writes and edits made from outside.
 */
#include "history/ActivityHistoryStore.h"

#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include "history/HistoryTestSupport.h"
#include "support/LogCapture.h"
#include "support/ManualScheduler.h"
#include "support/OutsideEdit.h"
#include "support/WriteFailure.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

using namespace orvo;
using Event = ActivityHistoryEvent;
using test::EventBuilder;

namespace {

const QString kKey = QString::fromLatin1(ActivityHistoryStore::kDefaultsKey);
// Seconds from the start of 2001 in UTC: 8766 days of 86400 seconds.
constexpr double kBase = 757382400.0; // 2025-01-01 00:00:00 UTC

// Larger arguments are newer, so at(10) comes before at(0) in the store's order.
Date at(double seconds) { return Date::fromSecondsSinceReferenceDate(kBase + seconds); }

std::vector<QUuid> idsOf(const std::vector<Event>& events)
{
    std::vector<QUuid> ids;
    for (const auto& e : events)
        ids.push_back(e.id);
    return ids;
}

class ActivityHistoryStoreTest : public ::testing::Test {
protected:
    // Without a persist function the store writes to the defaults under kKey; with one, that
    // function receives the JSON bytes. Creating a second store in the same test loads whatever is
    // stored by then, which is how reloading is tested.
    std::shared_ptr<ActivityHistoryStore> makeStore(std::int64_t limit = 1000, ActivityHistoryStore::PersistData persist = {})
    {
        return ActivityHistoryStore::create(defaults, kKey, limit, [this] { return clock; }, std::move(persist));
    }

    // Bypasses the store, so order and duplicates stay exactly as given until a store loads them.
    void storeList(const std::vector<Event>& list) { defaults.setData(kKey, dumpJson(encodeJson(list))); }

    // A missing value and a stored empty list both come back as an empty vector. Tests that must
    // tell them apart ask defaults.contains.
    std::vector<Event> storedList() const
    {
        const auto bytes = defaults.data(kKey);
        return bytes ? decodeJson<std::vector<Event>>(parseJson(*bytes)) : std::vector<Event>{};
    }

    // The list as the store leaves it after loading the given one.
    std::vector<Event> loaded(const std::vector<Event>& list)
    {
        storeList(list);
        return makeStore()->events.get();
    }

    // Holds the deferred writes until a test calls advance.
    test::ManualScheduler scheduler;
    UserDefaults defaults;
    // Most events below are later than this clock, and the store is expected to keep them all the
    // same.
    Date clock = at(0);
};

} // namespace

TEST_F(ActivityHistoryStoreTest, CoalescesABurstIntoOneDataWriteAQuarterSecondAfterTheFirstRecording)
{
    int writes = 0;
    // Subscribed before the store exists, so a write made while loading would be counted too.
    // Nothing is stored yet, and none is expected.
    auto counting = defaults.didChange.subscribe([&] { ++writes; });
    auto store = makeStore();
    const Event first = EventBuilder(at(0)).bundle(QStringLiteral("a"));
    const Event second = EventBuilder(at(1)).bundle(QStringLiteral("b"));

    store->record(first);
    EXPECT_EQ(store->events.get(), std::vector<Event>{first}); // published at once
    scheduler.advance(0.1);
    // Joins the write already pending and does not restart its delay. The time is now 0.1, and the
    // write stays due at 0.25.
    store->record(second);
    // Brings the time to 0.24, just short of the delay.
    scheduler.advance(0.14);
    EXPECT_FALSE(defaults.contains(kKey));
    EXPECT_TRUE(store->hasPendingPersistence());

    scheduler.advance(0.01);
    EXPECT_EQ(writes, 1);
    EXPECT_FALSE(store->hasPendingPersistence());
    // A data value (the defaults' tagged form), holding both events newest first.
    const auto raw = defaults.value(kKey);
    // Has to be an ASSERT: the value is optional, and the code after it depends on the data form.
    ASSERT_TRUE(raw && raw->is_object() && raw->contains("$data"));
    EXPECT_EQ(storedList(), (std::vector<Event>{second, first}));

    // The write does not repeat by itself; it takes another recording to cause one.
    scheduler.advance(5);
    EXPECT_EQ(writes, 1);
    // The next recording schedules a new write.
    store->record(EventBuilder(at(2)).bundle(QStringLiteral("c")));
    scheduler.advance(0.25);
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(storedList().size(), 3u);
}

TEST_F(ActivityHistoryStoreTest, FlushWritesAPendingWriteAtOnceAndNothingOtherwise)
{
    std::vector<QByteArray> writes;
    // The list of writes is declared before the store, so the reference held by the function stays
    // valid as long as the store does.
    auto store = makeStore(1000, [&](const QByteArray& bytes) { writes.push_back(bytes); });

    store->flush();
    EXPECT_TRUE(writes.empty());

    const Event event = EventBuilder(at(0));
    store->record(event);
    store->flush();
    ASSERT_EQ(writes.size(), 1u);
    // The bytes handed over are the whole history as a JSON array, not just the new event.
    EXPECT_EQ(decodeJson<std::vector<Event>>(parseJson(writes[0])), std::vector<Event>{event});

    // The deferred work finds nothing pending.
    scheduler.advance(1);
    EXPECT_EQ(writes.size(), 1u);
    store->flush();
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(ActivityHistoryStoreTest, AReleasedStoreWritesNothingLater)
{
    auto store = makeStore();
    store->record(EventBuilder(at(0)));
    // Drops the test's only reference while a write is pending. The deferred work must neither
    // keep the store alive nor use it afterwards. The event is lost, so an owner that wants it
    // saved has to call flush first.
    store.reset();
    scheduler.advance(1);
    EXPECT_FALSE(defaults.contains(kKey));
}

TEST_F(ActivityHistoryStoreTest, UsesTheGivenSchedulerForTheDeferredWrite)
{
    std::vector<std::function<void()>> scheduled;
    int writes = 0;
    // The custom scheduler receives the work without running it, so the test decides when it runs,
    // and how often.
    auto store = ActivityHistoryStore::create(
        defaults, kKey, 1000, [this] { return clock; }, [&](const QByteArray&) { ++writes; },
        [&](std::function<void()> work) { scheduled.push_back(std::move(work)); });
    store->record(EventBuilder(at(0)));
    store->record(EventBuilder(at(1)));
    // The second recording finds a write pending and schedules nothing; the one write covers both
    // events.
    ASSERT_EQ(scheduled.size(), 1u);
    scheduled[0]();
    EXPECT_EQ(writes, 1);
    // Running the same work again is harmless because the first run cleared the pending state.
    scheduled[0]();
    EXPECT_EQ(writes, 1);
}

TEST_F(ActivityHistoryStoreTest, AnEventWithoutAValidTimeIsRefusedSoLaterWritesStillWork)
{
    test::LogCapture log;
    auto store = makeStore();
    const Event kept = EventBuilder(at(0)).bundle(QStringLiteral("a"));
    store->record(kept);
    // JSON has no number for infinity or NaN, and NaN compares false with everything, so such a
    // time could be neither saved nor sorted.
    for (double bad : {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        store->record(EventBuilder(Date::fromSecondsSinceReferenceDate(bad)));
    EXPECT_EQ(store->events.get(), std::vector<Event>{kept});
    // One message for each refused event.
    EXPECT_EQ(log.messages(QStringLiteral("ActivityHistory")).size(), 2);

    scheduler.advance(0.25);
    const Event later = EventBuilder(at(10)).bundle(QStringLiteral("b"));
    store->record(later);
    scheduler.advance(0.25);
    // Both events reach the defaults, so the refused ones left nothing behind that spoils a write.
    EXPECT_EQ(storedList(), (std::vector<Event>{later, kept}));
}

TEST_F(ActivityHistoryStoreTest, AnEventOlderThanAFullHistoryIsCutOffButStillPublished)
{
    std::vector<Event> full;
    // Built newest first, from at(1000) down to at(1), each with its own bundle so that none
    // counts as a repeat of another.
    for (int i = 0; i < 1000; ++i)
        full.push_back(EventBuilder(at(1000 - i)).bundle(QStringLiteral("app%1").arg(i)));
    storeList(full);
    auto store = makeStore();
    ASSERT_EQ(store->events->size(), 1000u);

    int published = 0;
    auto subscription = store->events.subscribe([&](const std::vector<Event>&) { ++published; });
    // Older than everything in a full history, so it is added and cut off again. Subscribers are
    // still told, with an unchanged list.
    store->record(EventBuilder(at(-5)));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(store->events.get(), full);

    const Event newest = EventBuilder(at(5000));
    store->record(newest);
    EXPECT_EQ(published, 2);
    EXPECT_EQ(store->events->size(), 1000u);
    EXPECT_EQ(store->events->front(), newest);
    // The newest event pushes out full[999], the oldest, which leaves full[998] at the end.
    EXPECT_EQ(store->events->back(), full[998]);
}

TEST_F(ActivityHistoryStoreTest, ARetentionLimitOfZeroKeepsTheHistoryEmpty)
{
    std::vector<QByteArray> writes;
    auto store = makeStore(0, [&](const QByteArray& bytes) { writes.push_back(bytes); });
    std::vector<std::vector<Event>> published;
    auto subscription = store->events.subscribe([&](const std::vector<Event>& list) { published.push_back(list); });
    store->record(EventBuilder(at(0)));
    store->record(EventBuilder(at(1)));
    // Each recording publishes, even though the list is empty both times.
    EXPECT_EQ(published, (std::vector<std::vector<Event>>{{}, {}}));
    scheduler.advance(0.25);
    // The two recordings share one write, and what it saves is an empty array.
    EXPECT_EQ(writes, std::vector<QByteArray>{"[]"});
}

TEST_F(ActivityHistoryStoreTest, LoadsWhatIsStoredAndWritesBackOnlyWhatNormalisingChanged)
{
    // Nothing stored: empty, nothing written.
    EXPECT_TRUE(makeStore()->events->empty());
    // Loading must not turn a missing value into a stored empty list.
    EXPECT_FALSE(defaults.contains(kKey));

    // Oldest first: loads newest first and is written back at once, with nothing left pending.
    const Event a = EventBuilder(at(0)), b = EventBuilder(at(10)), c = EventBuilder(at(20));
    storeList({a, b, c});
    auto store = makeStore();
    EXPECT_EQ(store->events.get(), (std::vector<Event>{c, b, a}));
    // Read without advancing the scheduler: the corrected list is written while the store is being
    // created.
    EXPECT_EQ(storedList(), (std::vector<Event>{c, b, a}));
    EXPECT_FALSE(store->hasPendingPersistence());

    // Already normal: loaded as is, not written.
    int writes = 0;
    // Subscribed after the write-back above, so it counts only what the next load does.
    auto counting = defaults.didChange.subscribe([&] { ++writes; });
    EXPECT_EQ(makeStore()->events.get(), (std::vector<Event>{c, b, a}));
    EXPECT_EQ(writes, 0);
}

TEST_F(ActivityHistoryStoreTest, AnUnreadableStoredValueLoadsEmptyAndStaysUntilTheNextWrite)
{
    test::LogCapture log;
    // Each entry stores a different kind of bad value, replacing the good list the previous round
    // left behind. The last one is valid JSON text but stored as a string, not as data.
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"not JSON", [&] { defaults.setData(kKey, "this is not JSON"); }},
        {"an object", [&] { defaults.setData(kKey, R"({"events": []})"); }},
        {"a number", [&] { defaults.setData(kKey, "42"); }},
        {"empty data", [&] { defaults.setData(kKey, ""); }},
        {"not a data value", [&] { defaults.setString(kKey, QStringLiteral("[]")); }},
    };
    for (const auto& [name, put] : cases) {
        SCOPED_TRACE(name);
        put();
        const auto before = defaults.value(kKey);
        auto store = makeStore();
        EXPECT_TRUE(store->events->empty());
        // Loading leaves the bad value as it was, so its content is not destroyed merely by
        // starting the store.
        EXPECT_EQ(defaults.value(kKey), before);

        const Event event = EventBuilder(at(0));
        store->record(event);
        scheduler.advance(0.25);
        // The first write after a recording replaces the bad value with a proper list.
        EXPECT_EQ(storedList(), std::vector<Event>{event});
    }
}

TEST_F(ActivityHistoryStoreTest, AnUnreadableEventIsDroppedAndLoggedAndTheRestLoad)
{
    test::LogCapture log;
    const Event a = EventBuilder(at(30)), c = EventBuilder(at(10));
    Json list = encodeJson(std::vector<Event>{a, c});
    Json bad = encodeJson(Event(EventBuilder(at(20))));
    bad["category"] = "Quit"; // not a raw value
    // Placed between two good events, to show that reading goes on after a bad one.
    list.insert(list.begin() + 1, bad);
    list.push_back(nullptr);
    list.push_back(Json::array({1, 2}));
    Json noMessage = encodeJson(Event(EventBuilder(at(5))));
    noMessage.erase("message");
    list.push_back(noMessage);
    // A repeated key counts by its last value, as everywhere else.
    const Event repeatedKey = EventBuilder(at(1)).bundle(QStringLiteral("z"));
    // Spliced together as text, because a Json object cannot hold the same key twice. The closing
    // bracket is cut off, the event is appended with a bogus category in front of its real one,
    // and the bracket is put back.
    QByteArray bytes = dumpJson(list);
    bytes.chop(1);
    bytes += "," + dumpJson(encodeJson(repeatedKey)).replace("{", "{\"category\":\"bogus\",") + "]";
    defaults.setData(kKey, bytes);

    auto store = makeStore();
    EXPECT_EQ(store->events.get(), (std::vector<Event>{a, c, repeatedKey}));
    const QStringList lines = log.messages(QStringLiteral("ActivityHistory"));
    ASSERT_EQ(lines.size(), 1);
    // The four are the wrong category, the null, the array and the event without a message. They
    // are reported together in one line.
    EXPECT_TRUE(lines[0].contains(QStringLiteral("dropped 4 unreadable"))) << qPrintable(lines[0]);
}

TEST_F(ActivityHistoryStoreTest, ATruncatedHistoryKeepsTheCompleteEventsBeforeTheCut)
{
    test::LogCapture log;
    std::vector<Event> list;
    // The names contain quotes and an umlaut, so some cuts fall inside an escape or inside the
    // encoding of a character.
    for (int i = 0; i < 3; ++i)
        list.push_back(EventBuilder(at(100 - i)).bundle(QStringLiteral("org.example.app%1").arg(i)).name(QStringLiteral("Äpp \"%1\"").arg(i)));
    const QByteArray bytes = dumpJson(encodeJson(list));
    // Where each element's text ends.
    std::vector<qsizetype> ends;
    qsizetype from = 0;
    for (const auto& e : list) {
        const QByteArray element = dumpJson(encodeJson(e));
        // Searches on from the previous end and stores the position just past the element's
        // closing brace. This relies on an event being written the same way alone as inside the
        // list.
        from = bytes.indexOf(element, from) + element.size();
        ends.push_back(from);
    }

    // Tries each length from empty up to one byte short of the whole text.
    for (qsizetype cut = 0; cut < bytes.size(); ++cut) {
        defaults.setData(kKey, bytes.left(cut));
        // An element counts as soon as its last byte is there; the comma or bracket after it is
        // not needed.
        const std::size_t complete = std::size_t(std::count_if(ends.begin(), ends.end(), [cut](qsizetype end) { return end <= cut; }));
        auto store = makeStore();
        // The list is already newest first, so the events that survive are simply its first ones.
        ASSERT_EQ(store->events.get(), std::vector<Event>(list.begin(), list.begin() + qsizetype(complete))) << "cut at " << cut;
    }
    EXPECT_TRUE(log.contains(QStringLiteral("ends early")));
}

TEST_F(ActivityHistoryStoreTest, AHundredThousandEventHistoryLoadsItsNewestRetentionLimit)
{
    std::vector<Event> many;
    many.reserve(100000);
    for (int i = 0; i < 100000; ++i)
        many.push_back(EventBuilder(at(i)).bundle(QStringLiteral("app%1").arg(i % 97)));
    // Taken before the shuffle, while the list is still in time order: at(99999) down to
    // at(99000).
    std::vector<Event> newest(many.rbegin(), many.rbegin() + 1000);
    // The fixed seed repeats the same shuffle on each run, so a failure can be reproduced.
    std::shuffle(many.begin(), many.end(), std::mt19937(7));
    storeList(many);

    auto store = makeStore();
    EXPECT_EQ(store->events.get(), newest);
    // The load reduced 100000 events to 1000, and that shorter list has replaced the stored one.
    EXPECT_EQ(storedList(), newest);
}

TEST_F(ActivityHistoryStoreTest, HostileElementsCostOnlyThemselves)
{
    test::LogCapture log;
    const Event first = EventBuilder(at(2)).bundle(QStringLiteral("a"));
    const Event second = EventBuilder(at(1)).bundle(QStringLiteral("b"));
    // Deep nesting and an oversized object inside an element cost only that element.
    QByteArray hostile = "[" + dumpJson(encodeJson(first)) + ",";
    // A balanced array nested 200000 levels deep, which a reader that recursed once per level
    // could not survive. The object opened after it is filled by the loop below.
    hostile += QByteArray(200000, '[') + QByteArray(200000, ']') + ",{";
    // Writes 50000 members under 25000 different names, so each name occurs twice.
    for (int i = 0; i < 50000; ++i)
        hostile += "\"k" + QByteArray::number(i % 25000) + "\":" + QByteArray::number(i) + ",";
    hostile += "\"end\":1}," + dumpJson(encodeJson(second)) + "]";
    defaults.setData(kKey, hostile);
    EXPECT_EQ(makeStore()->events.get(), (std::vector<Event>{first, second}));
    // Counts just the nested array. The large object is dropped as well, but not for its depth.
    EXPECT_TRUE(log.contains(QStringLiteral("dropped 1 activity history events nested too deep to read")));

    // Unclosed nesting to the end: nothing complete, nothing loaded.
    defaults.setData(kKey, QByteArray(300000, '['));
    EXPECT_TRUE(makeStore()->events->empty());
}

namespace {

// The input is given oldest first and the result newest first, so {1, 0} means that both events
// stay and come out reversed.
struct NormalisingCase {
    const char* name;
    std::vector<Event> input;
    std::vector<std::size_t> kept; // indices into input, newest first
};

std::vector<NormalisingCase> normalisingCases()
{
    using C = Event::Category;
    using A = Event::Action;
    using O = Event::Outcome;
    using R = Event::ReasonCode;
    // Several cases share this identifier. They do not affect each other, because each case is
    // loaded into a store of its own.
    const QUuid attempt = QUuid::createUuid();
    const QString bundle = QStringLiteral("org.example.Notes");
    const QString name = QStringLiteral("Notes");
    const auto attempted = [&](double t) { return EventBuilder(at(t)).action(A::quitAttempted).outcome(O::info).reason(R::gracefulQuitStarted); };
    const auto failed = [&](double t) { return EventBuilder(at(t)).action(A::quitFailed).outcome(O::failed).reason(R::gracefulQuitFailed); };
    // These differ in time and message and are still treated as repeats, so the message plays no
    // part in the comparison.
    const auto repeated = [&](double t) {
        return EventBuilder(at(t)).category(C::protection).action(A::protectionBecameActive).outcome(O::blocked).reason(R::smartGuardProtection)
            .bundle(bundle).message(QStringLiteral("m%1").arg(t));
    };

    // The time limit for a quit note includes its end: 8 and 10 seconds remove it, 12 do not.
    // Steps of one attempt have no such limit, as the failures 600 seconds apart show. Repeats are
    // judged from the newest back: 4.5 stays, 3.0 is 1.5 s before it and goes, 1.5 is 3 s before
    // it and stays, 0 is 1.5 s before that one and goes.
    return {
        {"an attempt that succeeded keeps only its success",
         {attempted(0).attempt(attempt).bundle(bundle), failed(5).attempt(attempt).bundle(bundle),
          EventBuilder(at(7)).action(A::forceQuitSucceeded).attempt(attempt).bundle(bundle)},
         {2}},
        {"of two failures of one attempt only the later stays",
         {failed(0).attempt(attempt), failed(600).attempt(attempt)},
         {1}},
        {"failures without an attempt identifier both stay",
         {failed(0).bundle(bundle), failed(600).bundle(bundle)},
         {1, 0}},
        {"a quit note followed by a result within 10 s goes",
         {attempted(0).bundle(bundle), EventBuilder(at(8)).bundle(bundle)},
         {1}},
        {"a quit note followed by a result after 12 s stays",
         {attempted(0).bundle(bundle), EventBuilder(at(12)).bundle(bundle)},
         {1, 0}},
        {"a quit note followed by a result for the same name within 10 s goes",
         {attempted(0).name(name), EventBuilder(at(10)).name(name)},
         {1}},
        {"a force-quit note followed by a result for another application stays",
         {attempted(0).action(A::forceQuitFallbackStarted).bundle(bundle), EventBuilder(at(3)).bundle(QStringLiteral("other"))},
         {1, 0}},
        {"repeats compare with the nearest later kept one",
         {repeated(0), repeated(1.5), repeated(3.0), repeated(4.5)},
         {3, 1}},
        {"an equal key with another attempt identifier is no repeat",
         {repeated(0).attempt(attempt), repeated(1)},
         {1, 0}},
    };
}

} // namespace

TEST_F(ActivityHistoryStoreTest, NormalisingDropsRedundantEvents)
{
    for (const auto& c : normalisingCases()) {
        SCOPED_TRACE(c.name);
        std::vector<Event> expected;
        for (std::size_t i : c.kept)
            expected.push_back(c.input[i]);
        // First the load path: the whole list is normalised in one go.
        EXPECT_EQ(loaded(c.input), expected);

        // Recording the same events one by one, in any order, comes to the same list.
        defaults.remove(kKey);
        auto store = makeStore();
        // Recorded newest first, so each older event arrives when the later one that makes it
        // redundant is already there.
        for (auto it = c.input.rbegin(); it != c.input.rend(); ++it)
            store->record(*it);
        EXPECT_EQ(store->events.get(), expected);
    }
}

TEST_F(ActivityHistoryStoreTest, ANewResultRemovesEarlierStepsOfItsAttemptAlreadyKept)
{
    const QUuid attempt = QUuid::createUuid();
    auto store = makeStore();
    store->record(EventBuilder(at(0)).action(Event::Action::quitAttempted).outcome(Event::Outcome::info).attempt(attempt));
    store->record(EventBuilder(at(20)).action(Event::Action::quitFailed).outcome(Event::Outcome::failed).attempt(attempt));
    // Both steps stay at first: the failure comes 20 seconds after the note and does not end the
    // attempt. Without this check the test could pass with nothing left to remove.
    ASSERT_EQ(store->events->size(), 2u);
    const Event success = EventBuilder(at(30)).action(Event::Action::forceQuitSucceeded).attempt(attempt);
    store->record(success);
    // The success removes both earlier steps, 30 and 10 seconds old, by their shared attempt
    // identifier.
    EXPECT_EQ(store->events.get(), std::vector<Event>{success});
}

TEST_F(ActivityHistoryStoreTest, EqualTimesAreOrderedByIdentifierTextWhateverTheRecordingOrder)
{
    // Variant bits make QUuid's own ordering disagree with the text here.
    const char* later = "F0000000-0000-0000-0000-000000000000";
    const char* earlier = "00000000-0000-0000-C000-000000000000";
    const Event a = EventBuilder(at(0)).id(later).bundle(QStringLiteral("a"));
    const Event b = EventBuilder(at(0)).id(earlier).bundle(QStringLiteral("b"));
    const Event older = EventBuilder(at(-1));

    for (const auto& order : {std::vector<Event>{older, a, b}, std::vector<Event>{b, older, a}}) {
        // Each round starts empty: the scheduler is not advanced, so the previous store never
        // wrote under this key.
        auto store = ActivityHistoryStore::create(defaults, QStringLiteral("other.key"), 1000, [] { return at(0); });
        for (const auto& e : order)
            store->record(e);
        // At equal times the identifier text sorts ascending, so the one starting with 0 comes
        // before the one starting with F. The older event comes last in both rounds.
        EXPECT_EQ(store->events.get(), (std::vector<Event>{b, a, older}));
    }

    // The same duplicate key at the same time: only the one whose identifier sorts first stays.
    const Event twinA = EventBuilder(at(0)).id(later);
    const Event twinB = EventBuilder(at(0)).id(earlier);
    EXPECT_EQ(loaded({twinA, twinB}), std::vector<Event>{twinB});
    EXPECT_EQ(idsOf(loaded({twinB, twinA})), std::vector<QUuid>{twinB.id});
}

TEST(ActivityHistoryStoreWriteFailure, AnEventWhoseWriteFailedStaysPendingThroughOtherWritesAndIsFlushed)
{
    test::ManualScheduler scheduler;
    const auto failure = test::WriteFailure::makeAny();
    // Stops here if no way to make writes fail could be set up, since the pointer is used right
    // after.
    ASSERT_TRUE(failure);
    const QString path = failure->folder() + QStringLiteral("/com.brumix.Orvo.json");
    UserDefaults defaults(path);
    auto store = ActivityHistoryStore::create(defaults, kKey, 1000, [] { return at(0); });
    const Event event = EventBuilder(at(0)).bundle(QStringLiteral("org.orvo.kept"));

    failure->fail();
    store->record(event);
    // Runs the deferred write while writing fails. The event must stay marked as pending, or the
    // later flush would have nothing to do.
    scheduler.advance(ActivityHistoryStore::kFlushDelay);
    EXPECT_TRUE(store->hasPendingPersistence()) << "the failed write is still owed";

    // Writing works again; another key is written before the history's own retry.
    failure->mend();
    defaults.setBool(QStringLiteral("somethingElse"), true);
    store->flush();
    EXPECT_FALSE(store->hasPendingPersistence());
    // Opens the file through a second UserDefaults, so the check sees what was saved and not what
    // the first one holds in memory.
    const auto bytes = UserDefaults(path).data(kKey);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(decodeJson<std::vector<Event>>(parseJson(*bytes)), std::vector<Event>{event});
}

// Another program that edits the history file (clears it, drops an entry) keeps its edit; the events
// recorded here meanwhile are added on top, whether the watcher or the write notices it first.
TEST(ActivityHistoryStoreChangedElsewhere, AnEditIsTakenInAndTheNewEventsGoOnTop)
{
    test::ManualScheduler scheduler;
    const QString path = paths::userDefaultsDirectory() + QStringLiteral("/com.brumix.Orvo.json");
    UserDefaults defaults(path);
    auto store = ActivityHistoryStore::create(defaults, kKey, 1000, [] { return at(0); });
    const Event kept = EventBuilder(at(1)).bundle(QStringLiteral("org.orvo.kept"));
    const Event dropped = EventBuilder(at(2)).bundle(QStringLiteral("org.orvo.dropped"));
    store->record(kept);
    store->record(dropped);
    // Puts both events into the file, so that the edit from outside has an entry to remove.
    store->flush();

    // Written before the watcher speaks.
    test::editStoredDocument(path, kKey, [&](Json& list) { list = Json::array({encodeJson(kept)}); });
    const Event first = EventBuilder(at(3)).bundle(QStringLiteral("org.orvo.first"));
    store->record(first);
    scheduler.advance(ActivityHistoryStore::kFlushDelay);
    // The store still had the dropped event in memory when it wrote. The write has to take in the
    // edited list first and add the new event to it; otherwise the dropped entry would come back.
    EXPECT_EQ(decodeJson<std::vector<Event>>(test::storedDocument(path, kKey)), (std::vector<Event>{first, kept}));
    EXPECT_EQ(store->events.get(), (std::vector<Event>{first, kept}));

    // Noticed by the watcher while a write waits.
    const Event second = EventBuilder(at(4)).bundle(QStringLiteral("org.orvo.second"));
    // Stays pending through the wait below, because the scheduler is not advanced until
    // afterwards.
    store->record(second);
    test::editStoredDocument(path, kKey, [&](Json& list) { list = Json::array(); });
    QElapsedTimer waited;
    waited.start();
    // The watcher reports through the Qt event loop, so the loop has to be run by hand. The list
    // holds three events until the edit is noticed and one after that. If five seconds pass first,
    // the loop ends and the next check fails.
    while (store->events->size() != 1 && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The two events already saved go with the cleared list. The second one was never in the file,
    // so the edit cannot have removed it, and it stays.
    EXPECT_EQ(store->events.get(), std::vector<Event>{second});
    scheduler.advance(ActivityHistoryStore::kFlushDelay);
    EXPECT_EQ(decodeJson<std::vector<Event>>(test::storedDocument(path, kKey)), std::vector<Event>{second});
}
