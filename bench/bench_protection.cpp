// The protection decision over 300 running applications while 50 playback streams sound and 50
// recordings run: one application, one whole pass, and the output attribution alone. Every
// application has a rule with the audio, video and microphone guards on, so every signal is read.
// The sound server and the power-lock list are answered in memory; the decision, the media
// aggregator, the attribution monitor and the energy map are the real ones.
#include "BenchAudioServer.h"
#include "BenchMain.h"

#include "platform/PowerInhibitors.h"
#include "protection/AudioActivityMonitor.h"
#include "protection/AudioOutputAttributionMonitor.h"
#include "protection/MicrophoneMonitor.h"
#include "protection/ProtectionDecision.h"
#include "protection/SystemMediaSignalAggregator.h"
#include "protection/SystemResourceMonitor.h"
#include "protection/VideoAssertionMonitor.h"
#include "settings/UserSettings.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <map>

using namespace orvo;
using orvo::bench::BenchAudioServer;

namespace {

constexpr int kApps = 300;
constexpr int kStreams = 50;
constexpr std::int32_t kFirstPid = 20000;

QString idOf(int i) { return QStringLiteral("org.example.app%1").arg(i); }

// Every sixth application plays and the one after it records, spread over the list.
std::vector<std::int32_t> everySixth(std::int32_t offset)
{
    std::vector<std::int32_t> pids;
    for (int i = 0; i < kStreams; ++i)
        pids.push_back(kFirstPid + i * 6 + offset);
    return pids;
}

class BenchLocks final : public PowerInhibitorList {
public:
    QCoro::Task<std::optional<std::vector<PowerInhibitor>>> inhibitors() override
    {
        std::vector<PowerInhibitor> list;
        for (int i = 0; i < 10; ++i)
            list.push_back({{QStringLiteral("sleep")}, QStringLiteral("player"), QStringLiteral("Playing"), QStringLiteral("block"), 1000,
                            pid_t(kFirstPid + 100 + i)});
        co_return list;
    }
};

std::optional<QString> ownerOf(pid_t pid)
{
    if (pid < kFirstPid || pid >= kFirstPid + kApps)
        return std::nullopt;
    return idOf(pid - kFirstPid);
}

// The decision and its sources, installed as the application installs them.
struct Fixture {
    Fixture()
    {
        processOutput->startMetering();
        server->sendLevels(0.3f);
        VideoAssertionMonitor::setShared(&assertions);
        MediaSignalAggregator::setShared(&media);
        settings->appConfigs.modify([](auto& rules) {
            for (int i = 0; i < kApps; ++i) {
                AppConfig rule(idOf(i), idOf(i));
                rule.enableAudioGuard = rule.enableVideoGuard = rule.enableMicrophoneGuard = true;
                rules.insert_or_assign(idOf(i), rule);
            }
        });
        decision.systemAudioMonitorFactory = [s = server] { return std::make_shared<AudioActivityMonitor>(s); };
        decision.systemResourceMonitorFactory = [s = server] {
            return std::make_shared<SystemResourceMonitor>(std::make_unique<MicrophoneMonitor>(s));
        };
        decision.setSettings(settings);
        decision.startMonitoring();
        for (int i = 0; i < kApps; ++i)
            apps.emplace_back(kFirstPid + i, idOf(i), idOf(i));
    }
    ~Fixture()
    {
        MediaSignalAggregator::setShared(nullptr);
        VideoAssertionMonitor::setShared(nullptr);
    }

    std::shared_ptr<BenchAudioServer> server = std::make_shared<BenchAudioServer>(everySixth(0), everySixth(1));
    AudioTapEngine energy;
    std::shared_ptr<AudioOutputAttributionMonitor> processOutput = std::make_shared<AudioOutputAttributionMonitor>(server, energy, ownerOf);
    VideoAssertionMonitor assertions{std::make_shared<BenchLocks>()};
    SystemMediaSignalAggregator media{std::make_shared<AudioActivityMonitor>(server), processOutput};
    std::shared_ptr<UserSettings> settings = std::make_shared<UserSettings>();
    ProtectionDecision decision;
    std::vector<AppInfo> apps;
};

// Every source answers at once, so a task is normally done when it returns; otherwise the loop runs.
template <typename T>
T finish(QCoro::Task<T> task)
{
    std::optional<T> result;
    auto keep = [](QCoro::Task<T> t, std::optional<T>& out) -> QCoro::Task<void> { out = co_await std::move(t); };
    auto runner = keep(std::move(task), result);
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return std::move(*result);
}

void BM_DecisionPerApplication(benchmark::State& state)
{
    Fixture f;
    std::size_t protectedCount = 0;
    int i = 0;
    for (auto _ : state) {
        protectedCount += finish(f.decision.shouldProtect(f.apps[std::size_t(i)])).size();
        i = (i + 1) % kApps;
    }
    benchmark::DoNotOptimize(protectedCount);
}
BENCHMARK(BM_DecisionPerApplication);

void BM_DecisionPass(benchmark::State& state)
{
    Fixture f;
    std::size_t protectedApps = 0;
    for (auto _ : state)
        protectedApps = finish(f.decision.checkAllApps(f.apps)).size();
    state.counters["protected"] = double(protectedApps);
    state.counters["apps"] = kApps;
}
BENCHMARK(BM_DecisionPass)->Unit(benchmark::kMillisecond);

void BM_OutputAttributionPerApplication(benchmark::State& state)
{
    Fixture f;
    int i = 0;
    for (auto _ : state) {
        const AppInfo& app = f.apps[std::size_t(i)];
        benchmark::DoNotOptimize(f.processOutput->isOutputActive(app.id, app.relatedPids, app.bundleIdentifier));
        i = (i + 1) % kApps;
    }
}
BENCHMARK(BM_OutputAttributionPerApplication);

} // namespace

int main(int argc, char** argv) { return orvo::bench::runBenchmarks(argc, argv); }
