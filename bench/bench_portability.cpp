// The portable-profile merge at scale, and the bookkeeping that every settings save pays.
#include "BenchMain.h"

#include "platform/UserDefaults.h"
#include "settings/PortableSettingsProfile.h"
#include "settings/UserSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace orvo;

namespace {

// The number is padded to five digits, so 7 gives org.example.app00007 and the text order of the
// keys is also their numeric order up to 99999. The same number gives the same key in either
// profile, which is what makes two entries count as shared.
QString appKey(int i) { return QStringLiteral("org.example.app%1").arg(i, 5, 10, QLatin1Char('0')); }

// Rules for the same number differ only in isHidden, so variant alone decides whether two profiles
// disagree about a shared application.
AppConfig rule(int i, bool variant)
{
    AppConfig c(appKey(i), QStringLiteral("Application %1").arg(i));
    c.customTimeout = 60.0 + i;
    c.isHidden = variant;
    c.enableAudioGuard = i % 3 == 0;
    return c;
}

// Two installations' profiles of `count` list members and rules each, half of them shared, with
// item revisions on most items and a mix of ties, tombstones and newer writes.
std::pair<PortableSettingsProfile, PortableSettingsProfile> profilePair(int count)
{
    PortableSettingsProfile a, b;
    a.deviceID = QStringLiteral("A0000000-0000-4000-8000-000000000000");
    b.deviceID = QStringLiteral("B0000000-0000-4000-8000-000000000000");
    a.revision = 900;
    b.revision = 901;
    a.updatedAt = Date::fromSecondsSinceReferenceDate(760000000);
    b.updatedAt = Date::fromSecondsSinceReferenceDate(760000100);
    // With a count of 1000, a holds applications 0 to 999 and b holds 500 to 1499, so 500 to 999
    // are in both.
    const int offset = count / 2;
    for (int i = 0; i < count; ++i) {
        const int ia = i;
        const int ib = i + offset;
        a.whitelist.push_back(appKey(ia));
        b.whitelist.push_back(appKey(ib));
        a.appRules.emplace(appKey(ia), rule(ia, false));
        b.appRules.emplace(appKey(ib), rule(ib, i % 2 == 0));
        // Every fourth round records no item revisions. Both offsets in use, 500 and 5000, are
        // multiples of 4, so a shared application lacks revisions on both sides or on neither.
        if (i % 4 != 3) {
            // The remainders by 7 and by 5 set the mix. Application 700 gets 0 on both sides, a
            // tie; application 550 gets 4 and a tombstone in a against 0 without one in b.
            a.itemRevisions[QStringLiteral("whitelist:") + appKey(ia)] = {std::uint64_t(ia % 7), a.deviceID, ia % 11 == 0};
            b.itemRevisions[QStringLiteral("whitelist:") + appKey(ib)] = {std::uint64_t(ib % 5), b.deviceID, ib % 13 == 0};
            a.itemRevisions[QStringLiteral("appRules:") + appKey(ia)] = {std::uint64_t(ia % 7), a.deviceID, false};
            b.itemRevisions[QStringLiteral("appRules:") + appKey(ib)] = {std::uint64_t(ib % 5), b.deviceID, ib % 17 == 0};
        }
    }
    // Both sides carry counter 5, so only the device identifiers tell these two revisions apart.
    a.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {5, a.deviceID};
    b.fieldRevisions[QStringLiteral("preferences.quitTimeout")] = {5, b.deviceID};
    return {a, b};
}

void BM_MergeProfiles(benchmark::State& state)
{
    const auto [a, b] = profilePair(int(state.range(0)));
    for (auto _ : state) {
        auto merged = a.merged(b);
        benchmark::DoNotOptimize(merged);
    }
    // One merge counts the list members of both sides, 2000 for a count of 1000; the rules are not
    // added.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_MergeProfiles)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

std::unique_ptr<UserSettings> liveSettingsWithRules(int count)
{
    auto settings = std::make_unique<UserSettings>();
    std::map<QString, AppConfig> rules;
    for (int i = 0; i < count; ++i)
        rules.emplace(appKey(i), rule(i, false));
    settings->appConfigs.setQuietly(std::move(rules));
    settings->attach(std::make_shared<UserDefaults>());
    // This runs after the rules are in place, so the first timed call does not meet all of them as
    // new.
    settings->bumpPortableProfileRevisionsForLocalChanges(); // the baseline
    return settings;
}

// One save after one rule changed: capture, snapshot, reading the recorded snapshot, comparison
// and the new revisions.
void BM_BumpAfterOneRuleChange(benchmark::State& state)
{
    auto settings = liveSettingsWithRules(int(state.range(0)));
    bool hidden = false;
    for (auto _ : state) {
        state.PauseTiming();
        // Flipping the flag each round gives every timed call one real difference; a fixed value
        // would change nothing after the first round.
        hidden = !hidden;
        auto rules = settings->appConfigs.get();
        // The lookup throws when the key is absent, so the benchmark's argument must be at least
        // 8.
        rules.at(appKey(7)).isHidden = hidden;
        settings->appConfigs.setQuietly(std::move(rules));
        state.ResumeTiming();
        settings->bumpPortableProfileRevisionsForLocalChanges();
    }
}
BENCHMARK(BM_BumpAfterOneRuleChange)->Arg(500)->Unit(benchmark::kMicrosecond);

// A save that changed only device-local settings.
void BM_BumpWithoutPortableChange(benchmark::State& state)
{
    auto settings = liveSettingsWithRules(int(state.range(0)));
    for (auto _ : state) {
        // The toggle is inside the timed part here, unlike the rule edit above, which copies a
        // whole map and is kept out of the timing.
        settings->hideDockIcon.setQuietly(!settings->hideDockIcon.get());
        settings->bumpPortableProfileRevisionsForLocalChanges();
    }
}
BENCHMARK(BM_BumpWithoutPortableChange)->Arg(500)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return orvo::bench::runBenchmarks(argc, argv);
}
