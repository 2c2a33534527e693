// The onboarding window: time from the show request to its first frame (the first open in a
// process, which also loads the view's types, and later opens), and resident memory before it
// opens, while it is open and after it was closed (the window and its view model are released).
// Runs on the display in DISPLAY (else offscreen).
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/release --target bench_onboarding
//   xvfb-run -a build/release/bench/bench_onboarding
#include "BenchQuick.h"

#include "menubar/MenuBarContentWindow.h"
#include "onboarding/OnboardingWindow.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickWindow>

#include <benchmark/benchmark.h>

namespace orvo::bench {
namespace {

// A desktop that answers at once and grants nothing: the benchmark measures the window alone.
OnboardingViewModel::Desktop quietDesktop()
{
    OnboardingViewModel::Desktop desktop;
    desktop.accessibilityGranted = [] { return false; };
    return desktop;
}

// The scene graph orvo itself picks before its first Quick window (software without a GPU); once,
// as orvo does, before any window exists.
bool chooseSceneGraphOnce()
{
    static const bool software = MenuBarContentWindow::chooseSceneGraphBackend();
    return software;
}

double showUntilFirstFrame()
{
    chooseSceneGraphOnce();
    return secondsToFirstFrame([] { showOnboardingWindow(quietDesktop(), {}); }, [] { return onboardingWindow(); });
}

void closeWindow()
{
    QPointer<QQuickWindow> window = onboardingWindow();
    closeOnboardingWindow();
    // The window deletes itself later; no application loop runs here to get to it, so the
    // deletion is delivered explicitly, as orvo's loop would.
    for (int i = 0; i < 100 && window; ++i) {
        runEventsFor(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void BM_OnboardingFirstFrameFirstOpen(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame());
        closeWindow();
    }
    state.counters["software_scene_graph"] = chooseSceneGraphOnce() ? 1 : 0;
}
BENCHMARK(BM_OnboardingFirstFrameFirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OnboardingFirstFrameReopen(benchmark::State& state)
{
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame());
        closeWindow();
    }
}
BENCHMARK(BM_OnboardingFirstFrameReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_OnboardingResidentMemory(benchmark::State& state)
{
    recordWindowMemory(state, [] { showUntilFirstFrame(); }, closeWindow);
}
BENCHMARK(BM_OnboardingResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char** argv) { return orvo::bench::runWindowBenchmarks(argc, argv); }
