// The audio facts with 50 live playback streams and 50 recordings: the microphone processes and
// their attribution for one application and for a pass over 50 applications, and one round of
// level measurements through the energy feed. The sound server is answered in memory.
#include "BenchAudioServer.h"
#include "BenchMain.h"

#include "platform/AudioServer.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioTapEngine.h"
#include "protection/MicrophoneAttributionMonitor.h"
#include "protection/MicrophoneMonitor.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace orvo;
using orvo::bench::BenchAudioServer;

namespace {

constexpr int kStreams = 50;

std::vector<std::int32_t> pids(std::int32_t first)
{
    std::vector<std::int32_t> list;
    for (int i = 0; i < kStreams; ++i)
        list.push_back(first + i);
    return list;
}

std::shared_ptr<BenchAudioServer> makeServer() { return std::make_shared<BenchAudioServer>(pids(20000), pids(20000)); }

void BM_MicrophonePerApplication(benchmark::State& state)
{
    auto server = makeServer();
    MicrophoneMonitor monitor(server);
    const std::vector<std::int32_t> related{30001, 30002};
    const std::optional<QString> bundle = QStringLiteral("org.example.Last");
    for (auto _ : state) {
        bool matched = false;
        for (const auto& process : monitor.activeMicrophoneProcesses())
            if ((matched = MicrophoneAttributionMonitor::matches(process, 20000 + kStreams - 1, related, bundle)))
                break;
        benchmark::DoNotOptimize(matched);
    }
}
BENCHMARK(BM_MicrophonePerApplication);

void BM_MicrophonePerPass(benchmark::State& state)
{
    auto server = makeServer();
    MicrophoneMonitor monitor(server);
    const std::optional<QString> bundle = QStringLiteral("org.example.App");
    for (auto _ : state) {
        // One reading per pass, as the decision's cache gives it, then every application matched.
        const auto processes = monitor.activeMicrophoneProcesses();
        int protectedApps = 0;
        for (int app = 0; app < kStreams; ++app)
            for (const auto& process : processes)
                if (MicrophoneAttributionMonitor::matches(process, 40000 + app, {20000 + app}, bundle)) {
                    ++protectedApps;
                    break;
                }
        benchmark::DoNotOptimize(protectedApps);
    }
}
BENCHMARK(BM_MicrophonePerPass);

void BM_EnergyRoundOfLevels(benchmark::State& state)
{
    const auto server = makeServer();
    AudioTapEngine engine;
    AudioEnergyFeed feed(*server, engine);
    const auto& handler = server->handlers.begin()->second;
    float level = 0.1f;
    for (auto _ : state) {
        for (const auto& stream : server->playing)
            handler(stream, level);
        level = level > 0.5f ? 0.1f : level + 0.01f;
    }
    state.SetItemsProcessed(state.iterations() * kStreams);
}
BENCHMARK(BM_EnergyRoundOfLevels);

} // namespace

int main(int argc, char** argv) { return orvo::bench::runBenchmarks(argc, argv); }
