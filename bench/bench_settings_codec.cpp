// Reading and writing the settings document, against a plain parse and dump of the same bytes.
#include "BenchMain.h"

#include "platform/Json.h"
#include "settings/UserSettings.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

using namespace orvo;

namespace {

QByteArray documentWithRules(int ruleCount)
{
    UserSettings s;
    s.whitelist = {QStringLiteral("org.mozilla.firefox"), QStringLiteral("code"), QStringLiteral("org.gnome.Nautilus")};
    s.blacklist = {QStringLiteral("com.example.noisy")};
    s.windowHUDMouseTrigger = MouseTrigger{3, 0x80000};
    s.portableProfileUpdatedAt = Date::fromSecondsSinceReferenceDate(760000000.5);
    s.portableProfileLocalSnapshotData = QByteArray(2048, 'x');
    std::map<QString, AppConfig> configs;
    for (int i = 0; i < ruleCount; ++i) {
        // Every fifth key carries a profile suffix, as in org.example.app5#profile:Work, so 100 of
        // 500 rules have the longer form.
        const QString key = QStringLiteral("org.example.app%1").arg(i) + (i % 5 == 0 ? QStringLiteral("#profile:Work") : QString());
        AppConfig c(key, QStringLiteral("Application %1").arg(i));
        c.customTimeout = 60.0 + i;
        c.enableDownloadGuard = i % 2 == 0;
        // The product is computed in 64 bits because of the cast; rule 499 gets 510976.
        c.downloadThreshold = 1024u * std::uint64_t(i);
        c.enableAudioGuard = i % 3 == 0;
        c.isHidden = i % 7 == 0;
        // The remainder keeps the code within 0 to 127, so rule 130 gets 2 and codes repeat across
        // a large document.
        c.proxyKeyCode = std::uint16_t(i % 128);
        c.proxyModifiers = 0x100000;
        c.enableWindowRules = i % 4 == 0;
        // The strategy follows the flag set just above: rules 0, 4, 8 and so on get closeIdle, the
        // others none, so the two fields agree in each rule.
        c.windowRuleStrategy = c.enableWindowRules ? AppConfig::WindowRuleStrategy::closeIdle : AppConfig::WindowRuleStrategy::none;
        c.windowRuleTargets = {QStringLiteral("/home/user/Documents"), QStringLiteral("/home/user/Downloads")};
        configs.emplace(key, c);
        // The revision is filed under the full rule key, profile suffix included, so each rule has
        // exactly one entry and the document grows in two places per rule.
        s.portableProfileItemRevisions[QStringLiteral("appRules:") + key] = {std::uint64_t(i), QStringLiteral("device"), false};
    }
    s.appConfigs = std::move(configs);
    return s.encoded();
}

const QByteArray& document()
{
    // Built on the first call and kept until the program ends, so the benchmarks here work on
    // identical bytes and the returned reference stays valid.
    static const QByteArray bytes = documentWithRules(500);
    return bytes;
}

void BM_SettingsDecodeEncode(benchmark::State& state)
{
    // Fetched before the loop, so building the document is not part of the timing.
    const QByteArray& bytes = document();
    for (auto _ : state) {
        auto settings = UserSettings::decoded(bytes);
        QByteArray out = settings->encoded();
        benchmark::DoNotOptimize(out.data());
    }
    // The input size is counted once per round although the round both reads and writes. The other
    // two benchmarks count the same way, so the byte rates can be compared directly.
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
    state.counters["documentBytes"] = double(bytes.size());
}
BENCHMARK(BM_SettingsDecodeEncode)->Unit(benchmark::kMicrosecond);

// The library alone, with its default (sorted-key) document type.
void BM_PlainJsonParseDump(benchmark::State& state)
{
    const QByteArray& bytes = document();
    for (auto _ : state) {
        // Parsing works on the pointer range in place, without first copying the bytes into a
        // string, and throws if they are not valid JSON.
        auto value = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size());
        std::string out = value.dump();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_PlainJsonParseDump)->Unit(benchmark::kMicrosecond);

// Our insertion-ordered parse and dump, without the settings' own decoding and encoding.
void BM_OrderedJsonParseDump(benchmark::State& state)
{
    const QByteArray& bytes = document();
    for (auto _ : state) {
        // Each round parses into a new value, so no dump profits from an earlier round's document.
        Json value = parseJson(bytes);
        QByteArray out = dumpJson(value);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_OrderedJsonParseDump)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return orvo::bench::runBenchmarks(argc, argv);
}
