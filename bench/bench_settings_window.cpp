// The settings window: time from the show request to its first frame (the first open in a process,
// which also loads the view's types, and later opens, each of which builds the window anew), and
// resident memory before it opens, while it is open and after it was closed. Runs on the display
// in DISPLAY (else offscreen), with the scene graph orvo itself chooses before its first Qt Quick
// window (software where there is no GPU renderer).
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/release --target bench_settings_window
//   xvfb-run -a build/release/bench/bench_settings_window
#include "BenchQuick.h"

#include "appcore/AppState.h"
#include "menubar/MenuBarContentWindow.h"
#include "platform/UserDefaults.h"
#include "settings/UserSettings.h"
#include "settingswindow/SettingsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickView>

#include <benchmark/benchmark.h>

namespace orvo::bench {
namespace {

void settings()
{
    static bool created = [] {
        // As orvo does at start, before any Qt Quick window.
        MenuBarContentWindow::chooseSceneGraphBackend();
        auto store = std::make_shared<UserDefaults>();
        auto live = std::make_shared<UserSettings>();
        live->attach(store);
        live->whitelist = {QStringLiteral("org.example.Editor"), QStringLiteral("org.gnome.Nautilus"), QStringLiteral("firefox")};
        AppState::shared().useSettings(live);
        return true;
    }();
    (void)created;
}

// Asks for the window on a tab and runs the loop until its first frame; seconds from the request.
double showUntilFirstFrame(SettingsTab tab)
{
    return secondsToFirstFrame([tab] { showSettingsWindow(tab); }, [] { return static_cast<QQuickWindow*>(settingsWindow()); });
}

// Closed as the user closes it; the loop runs until the window is gone.
void closeWindow()
{
    QPointer<QQuickView> window = settingsWindow();
    if (window)
        window->close();
    for (int i = 0; i < 100 && window; ++i)
        runEventsFor(10);
}

void BM_SettingsFirstFrameFirstOpen(benchmark::State& state)
{
    settings();
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::general));
        closeWindow();
    }
    // Asked of the choice itself (QQuickWindow::graphicsApi() answers OpenGL even while the
    // software backend draws).
    state.counters["software_scene_graph"] = MenuBarContentWindow::chooseSceneGraphBackend() ? 1 : 0;
}
BENCHMARK(BM_SettingsFirstFrameFirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SettingsFirstFrameReopen(benchmark::State& state)
{
    settings();
    closeWindow();
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::whitelist));
        closeWindow();
    }
}
BENCHMARK(BM_SettingsFirstFrameReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SettingsResidentMemory(benchmark::State& state)
{
    settings();
    recordWindowMemory(state, [] { showUntilFirstFrame(SettingsTab::general); }, closeWindow);
}
BENCHMARK(BM_SettingsResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char** argv)
{
    return orvo::bench::runWindowBenchmarks(argc, argv, [] { orvo::AppState::resetShared(); });
}
