// The audio facts with 50 live playback streams and 50 recordings: the microphone processes and
// their attribution for one application and for a pass over 50 applications, and one round of
// level measurements through the energy feed. The sound server is answered in memory.
#include "BenchMain.h"

#include "platform/AudioServer.h"
#include "protection/AudioEnergyFeed.h"
#include "protection/AudioTapEngine.h"
#include "protection/MicrophoneAttributionMonitor.h"
#include "protection/MicrophoneMonitor.h"

#include <benchmark/benchmark.h>

#include <map>

using namespace orvo;

namespace {

constexpr int kStreams = 50;

class BenchAudioServer final : public AudioServer {
public:
    BenchAudioServer()
    {
        for (int i = 0; i < kStreams; ++i) {
            playing.push_back({std::uint32_t(i), 20000 + i, QStringLiteral("app %1").arg(i), QStringLiteral("bin"), QStringLiteral("music"), 0});
            recording.push_back({std::uint32_t(i), 20000 + i, QStringLiteral("app %1").arg(i), QStringLiteral("bin"), 1});
        }
    }
    bool isConnected() const override { return true; }
    std::vector<AudioPlaybackStream> playbackStreams() const override { return playing; }
    std::vector<AudioRecordStream> recordStreams() const override { return recording; }
    std::vector<AudioInputDevice> inputDevices() const override { return {{1, QStringLiteral("mic"), true}}; }
    bool isDefaultOutputRunning() const override { return true; }
    Subscription measureLevels(LevelHandler handler) override
    {
        handlers[next] = std::move(handler);
        const int id = next++;
        return Subscription([this, id] { handlers.erase(id); });
    }

    std::vector<AudioPlaybackStream> playing;
    std::vector<AudioRecordStream> recording;
    std::map<int, LevelHandler> handlers;
    int next = 0;
};

void BM_MicrophonePerApplication(benchmark::State& state)
{
    auto server = std::make_shared<BenchAudioServer>();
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
    auto server = std::make_shared<BenchAudioServer>();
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
    BenchAudioServer server;
    AudioTapEngine engine;
    AudioEnergyFeed feed(server, engine);
    const auto& handler = server.handlers.begin()->second;
    float level = 0.1f;
    for (auto _ : state) {
        for (const auto& stream : server.playing)
            handler(stream, level);
        level = level > 0.5f ? 0.1f : level + 0.01f;
    }
    state.SetItemsProcessed(state.iterations() * kStreams);
}
BENCHMARK(BM_EnergyRoundOfLevels);

} // namespace

int main(int argc, char** argv) { return orvo::bench::runBenchmarks(argc, argv); }
