// Many scenes: resident memory once the scenes are loaded and the popover was opened and closed
// (as orvo holds it after its first open), and the CPU of one scene switch with the popover
// closed, per number of scenes (1,004 and 10,004; 1,004 alone where ORVO_BENCH_ONCE is set).
// Memory that grows with the scenes, or a switch that grows faster than the list, shows as the
// figures of the two runs apart.
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/release --target bench_scenes
//   xvfb-run -a build/release/bench/bench_scenes
#include "BenchQuick.h"
#include "BenchServices.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarContentWindow.h"
#include "platform/UserDefaults.h"
#include "settings/SceneConfigManager.h"

#include <benchmark/benchmark.h>

#include <ctime>

namespace orvo::bench {
namespace {

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::vector<SceneConfig> customScenes(int count)
{
    static const QString icons[] = {QStringLiteral("moon.fill"), QStringLiteral("book.fill"), QStringLiteral("leaf.fill"), QStringLiteral("smiley.fill")};
    static const QString colours[] = {QStringLiteral("indigo"), QStringLiteral("orange"), QStringLiteral("mint"), QStringLiteral("blue"), QStringLiteral("pink")};
    std::vector<SceneConfig> scenes;
    scenes.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        scenes.push_back(SceneConfig::make(QUuid::createUuid(), QStringLiteral("Scene %1").arg(i), icons[i % 4], colours[i % 5], true));
    return scenes;
}

void BM_ManyScenes(benchmark::State& state)
{
    const int count = int(state.range(0));
    AppState& app = services();
    SceneConfigManager* manager = app.sceneManager;
    if (!manager) {
        state.SkipWithError("no scene manager");
        return;
    }
    const int switches = iterations(20);
    double rssBefore = 0, rssLoaded = 0, cpuPerSwitch = 0;
    bool built = false;
    for (auto _ : state) {
        runEventsFor(200);
        rssBefore = residentMB();
        manager->replaceScenes(customScenes(count));
        MenuBarContentWindow window(app, MenuBarContentWindow::Kind::popover);
        showUntilFrameSwapped(window);
        built = window.isBuilt();
        window.close();
        runEventsFor(500);
        rssLoaded = residentMB();
        const double cpuBefore = cpuSeconds();
        for (int i = 0; i < switches; ++i) {
            const QUuid id = manager->scenes.get()[std::size_t(i * 37 % count)].id;
            manager->activate(id);
            QCoreApplication::processEvents();
            if (manager->activeSceneId.get() != id) {
                state.SkipWithError("a switch did not take");
                return;
            }
        }
        cpuPerSwitch = (cpuSeconds() - cpuBefore) / switches;
        manager->deactivate();
    }
    // The workload: every scene loaded, the popover built with them.
    if (int(manager->scenes.get().size()) != count || !built)
        state.SkipWithError("the scenes were not all loaded, or the popover was not built");
    state.counters["scenes"] = double(manager->scenes.get().size());
    state.counters["rss_mb_before"] = rssBefore;
    state.counters["rss_mb_loaded"] = rssLoaded;
    state.counters["kb_per_scene"] = (rssLoaded - rssBefore) * 1024 / count;
    state.counters["cpu_ms_per_switch"] = cpuPerSwitch * 1000;
}

// The larger list is left out of the test build's single run: a figure, not a check.
BENCHMARK(BM_ManyScenes)
    ->Apply([](benchmark::internal::Benchmark* b) {
        b->Arg(1004);
        if (!runOnce())
            b->Arg(10004);
    })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char** argv) { return orvo::bench::runWindowBenchmarks(argc, argv); }
