// The activity history store with a full history of 1000 events: recording (normalising
// included), the coalesced write's encoding, and loading, each next to the JSON library alone
// doing the plain part of the same work on the same 1000 event objects.
#include "BenchMain.h"

#include "history/ActivityHistoryStore.h"

#include "platform/Json.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace orvo;
using Event = ActivityHistoryEvent;

namespace {

constexpr int kEvents = 1000;
const QString kKey = QString::fromLatin1(ActivityHistoryStore::kDefaultsKey);

// A realistic mix: quit attempts with their results, protections, skips, rule and window events;
// five seconds apart, so normalising keeps every one.
Event sampleEvent(int i)
{
    using C = Event::Category;
    using A = Event::Action;
    using O = Event::Outcome;
    using R = Event::ReasonCode;
    using S = Event::Source;
    struct Kind {
        C category;
        A action;
        O outcome;
        R reason;
        S source;
    };
    static const Kind kinds[] = {
        {C::quit, A::quitSucceeded, O::success, R::gracefulQuitSucceeded, S::autoQuit},
        {C::quit, A::quitFailed, O::failed, R::gracefulQuitFailed, S::autoQuit},
        {C::skipped, A::autoQuitDeferred, O::blocked, R::aiLeaseActive, S::aiProtection},
        {C::protection, A::protectionBecameActive, O::info, R::smartGuardProtection, S::autoQuit},
        {C::ruleChange, A::ruleChanged, O::info, R::whitelistRule, S::settings},
        {C::window, A::windowFocused, O::success, R::userSelectedWindow, S::windowList},
    };
    const Kind& k = kinds[i % 6];
    const bool hasApp = k.category != C::ruleChange || i % 2 == 0;
    return Event{QUuid::createUuid(),
                 Date::fromSecondsSinceReferenceDate(757382400.0 + 5.0 * i + 0.125),
                 hasApp ? std::optional(QStringLiteral("org.example.app%1").arg(i % 37)) : std::nullopt,
                 hasApp ? std::optional(QStringLiteral("Application %1").arg(i % 37)) : std::nullopt,
                 k.category,
                 k.action,
                 k.outcome,
                 k.reason,
                 QStringLiteral("Orvo closed Application %1 after it stayed idle.").arg(i % 37),
                 i % 3 == 0 ? std::optional(QStringLiteral("Idle for 15 minutes; no protection was active.")) : std::nullopt,
                 k.source,
                 k.category == C::quit ? std::optional(QUuid::createUuid()) : std::nullopt};
}

const std::vector<Event>& sampleEvents()
{
    static const std::vector<Event> events = [] {
        std::vector<Event> v;
        for (int i = kEvents - 1; i >= 0; --i)
            v.push_back(sampleEvent(i));
        return v;
    }();
    return events;
}

const QByteArray& storedBytes()
{
    static const QByteArray bytes = dumpJson(encodeJson(sampleEvents()));
    return bytes;
}

// A full store that never writes on its own.
std::shared_ptr<ActivityHistoryStore> fullStore(UserDefaults& defaults)
{
    defaults.setData(kKey, storedBytes());
    auto store = ActivityHistoryStore::create(
        defaults, kKey, kEvents, [] { return Date::fromSecondsSinceReferenceDate(800000000.0); },
        [](const QByteArray& bytes) { benchmark::DoNotOptimize(bytes.constData()); }, [](std::function<void()>) {});
    if (store->events->size() != std::size_t(kEvents))
        throw std::runtime_error("the sample history did not load whole");
    return store;
}

// The same 1000 event objects in the library's plain document type.
const nlohmann::json& plainDocument()
{
    static const nlohmann::json doc = nlohmann::json::parse(storedBytes().constData(), storedBytes().constData() + storedBytes().size());
    return doc;
}

// Events to record, made before timing; a copy with a later timestamp is recorded each time, so
// every recording is the newest, the oldest is cut and the list stays at the limit.
class NewEvents {
public:
    NewEvents()
    {
        for (int j = 0; j < kPool; ++j)
            pool_.push_back(sampleEvent(kEvents + j));
    }
    Event next()
    {
        Event e = pool_[std::size_t(n_ % kPool)];
        e.timestamp = Date::fromSecondsSinceReferenceDate(757382400.0 + 5.0 * double(kEvents + n_) + 0.125);
        ++n_;
        return e;
    }

private:
    static constexpr int kPool = 1 << 16;
    std::vector<Event> pool_;
    std::int64_t n_ = 0;
};

void BM_RecordIntoFullStore(benchmark::State& state)
{
    UserDefaults defaults;
    auto store = fullStore(defaults);
    NewEvents events;
    for (auto _ : state) {
        store->record(events.next());
        benchmark::DoNotOptimize(store->events->data());
    }
    state.counters["events"] = double(store->events->size());
}
BENCHMARK(BM_RecordIntoFullStore)->Unit(benchmark::kMicrosecond);

// The write: encoding the list into the stored bytes (what persistNow hands to the defaults).
void BM_EncodeFullStore(benchmark::State& state)
{
    UserDefaults defaults;
    auto store = fullStore(defaults);
    for (auto _ : state) {
        QByteArray bytes = store->encodedEvents();
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * storedBytes().size());
}
BENCHMARK(BM_EncodeFullStore)->Unit(benchmark::kMicrosecond);

// A recording followed by its write forced out, into in-memory defaults.
void BM_RecordThenFlushIntoDefaults(benchmark::State& state)
{
    UserDefaults defaults;
    defaults.setData(kKey, storedBytes());
    auto store = ActivityHistoryStore::create(defaults, kKey, kEvents, [] { return Date::fromSecondsSinceReferenceDate(800000000.0); },
                                              {}, [](std::function<void()>) {});
    NewEvents events;
    for (auto _ : state) {
        store->record(events.next());
        store->flush();
    }
}
BENCHMARK(BM_RecordThenFlushIntoDefaults)->Unit(benchmark::kMicrosecond);

// The library alone: dump the same 1000 objects, already built.
void BM_PlainJsonDump(benchmark::State& state)
{
    const nlohmann::json& doc = plainDocument();
    for (auto _ : state) {
        std::string out = doc.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * storedBytes().size());
}
BENCHMARK(BM_PlainJsonDump)->Unit(benchmark::kMicrosecond);

// Loading a full stored history: read, decode event by event, normalise.
void BM_LoadFullStore(benchmark::State& state)
{
    UserDefaults defaults;
    defaults.setData(kKey, storedBytes());
    for (auto _ : state) {
        auto store = ActivityHistoryStore::create(defaults, kKey, kEvents, [] { return Date::fromSecondsSinceReferenceDate(800000000.0); },
                                                  [](const QByteArray&) {}, [](std::function<void()>) {});
        benchmark::DoNotOptimize(store->events->data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * storedBytes().size());
}
BENCHMARK(BM_LoadFullStore)->Unit(benchmark::kMicrosecond);

// The library alone: parse the same bytes into its plain document.
void BM_PlainJsonParse(benchmark::State& state)
{
    const QByteArray& bytes = storedBytes();
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        benchmark::DoNotOptimize(doc.size());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_PlainJsonParse)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return orvo::bench::runBenchmarks(argc, argv);
}
