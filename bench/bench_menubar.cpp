// The menu-bar popover: time from the show request to its first frame with 100 listed
// applications, CPU while 50 countdown rings are on screen, CPU and wake-ups a minute of an idle
// open popover with 20 (in their last minute, and ten minutes from their end), and orvo's resident memory before the
// first open, while open, after closing and once the closed popover has let its Quick window go
// (30 s), with the time the next open takes. Runs on the display in DISPLAY (else offscreen); the
// scene-graph backend is Qt's choice unless QT_QUICK_BACKEND says (software).
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/release --target bench_menubar
//   xvfb-run -a build/release/bench/bench_menubar
// The memory before the first open is that only when BM_ResidentMemory runs alone
// (--benchmark_filter=BM_ResidentMemory): the benchmarks before it build windows of their own.
#include "BenchQuick.h"
#include "BenchServices.h"

#include "appcore/AppState.h"
#include "autoquit/AutoQuitEngine.h"
#include "menubar/MenuBarContentWindow.h"
#include "menubar/MenuBarListController.h"
#include "menubar/MenuBarPopoverBridge.h"
#include "platform/UserDefaults.h"
#include "processes/ProcessMonitor.h"
#include "settings/UserSettings.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QQuickView>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <malloc.h>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

namespace orvo::bench {
namespace {

// Sample rows: synthetic applications that stand for running ones. With ORVO_BENCH_ENTRY_PREFIX
// set (bench/popover_first_open.sh), row i is the installed desktop entry <prefix><i>, whose
// icon the popover looks up and draws as it would a running application's.
// Row i of the counting ones has been idle for `idleFor` seconds plus `spacing` times i.
void listApplications(int count, int counting, double idleFor = 850, double spacing = -1)
{
    auto& state = services();
    const QString entryPrefix = qEnvironmentVariable("ORVO_BENCH_ENTRY_PREFIX");
    std::vector<AppInfo> apps;
    for (int i = 0; i < count; ++i) {
        const QString id = entryPrefix.isEmpty() ? QStringLiteral("org.example.Bench%1").arg(i) : entryPrefix + QString::number(i);
        AppInfo app(100000 + i, id, QStringLiteral("Benchmark Application %1").arg(i));
        app.memoryUsage = 100 + i;
        apps.push_back(app);
        if (i < counting)
            state.autoQuitEngine->setIdleTime(id, Scheduler::main().now() - idleFor - spacing * i);
    }
    state.processMonitor->runningApps = apps;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Voluntary context switches of the process so far, every thread's, those that ended included:
// how often one of its threads blocked and was woken again.
double wakeUps()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_nvcsw);
}

bool anyWindowShown = false;

// Shows the window and runs the loop until its first frame; seconds from the request.
double showUntilFirstFrame(MenuBarContentWindow& window)
{
    anyWindowShown = true;
    return showUntilFrameSwapped(window);
}

// The first open builds the Qt Quick window; later ones reuse it.
// Only the first Quick window of a process is cold (the scene graph, its shaders and the GL
// driver load then): one open, and "cold" says whether it was the process's first. A figure for a
// user's first open is one fresh process per sample (bench/popover_first_open.sh).
void BM_PopoverFirstFrameCold(benchmark::State& state)
{
    listApplications(100, 0);
    const bool cold = !anyWindowShown;
    double drawnAt = 0;
    for (auto _ : state) {
        MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
        state.SetIterationTime(showUntilFirstFrame(window));
        drawnAt = double(QDateTime::currentMSecsSinceEpoch());
        window.close();
    }
    state.counters["cold"] = cold ? 1 : 0;
    // The wall clock at the first frame, so a script that launched the process can time the whole.
    state.counters["first_frame_unix_ms"] = drawnAt;
    // Asked of the choice itself: QQuickWindow::graphicsApi() answers what a window made now with
    // the RHI would use, which is OpenGL even while the software backend draws.
    state.counters["software_scene_graph"] = MenuBarContentWindow::chooseSceneGraphBackend() ? 1 : 0;
    state.counters["rss_mb"] = residentMB();
}
BENCHMARK(BM_PopoverFirstFrameCold)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PopoverFirstFrameWarm(benchmark::State& state)
{
    listApplications(100, 0);
    MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
    showUntilFirstFrame(window);
    window.close();
    runEventsFor(50);
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(window));
        window.close();
        runEventsFor(20);
    }
}
BENCHMARK(BM_PopoverFirstFrameWarm)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

// CPU seconds per second of wall time with 50 counting rows on screen, and with the popover closed.
void BM_CountdownRingsCpu(benchmark::State& state)
{
    listApplications(50, 50);
    MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
    showUntilFirstFrame(window);
    double open = 0, closed = 0;
    for (auto _ : state) {
        double before = cpuSeconds();
        runEventsFor(3000);
        open = (cpuSeconds() - before) / 3.0;
        window.close();
        before = cpuSeconds();
        runEventsFor(3000);
        closed = (cpuSeconds() - before) / 3.0;
        window.show([](QSize) { return QPoint(0, 0); });
    }
    window.close();
    state.counters["cpu_ms_per_s_open"] = open * 1000;
    state.counters["cpu_ms_per_s_closed"] = closed * 1000;
    state.counters["countdown_timer_while_closed"] = window.bridge()->list().isCountdownTicking() ? 1 : 0;
}
BENCHMARK(BM_CountdownRingsCpu)->Unit(benchmark::kMillisecond)->Iterations(1);

// CPU milliseconds and wake-ups a minute of an open popover left alone with 20 applications
// counting down a 15-minute timeout: the rings are redrawn only when their drawn arc changes. The
// first 20 to 50 s from their end, a second apart (their labels count the seconds); then ten
// minutes from it, idle since the same moment, as applications started together are.
void idlePopoverPerMinute(benchmark::State& state, double idleFor, double spacing)
{
    listApplications(20, 20, idleFor, spacing);
    MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
    showUntilFirstFrame(window);
    runEventsFor(1000);
    double perMinute = 0, wakesPerMinute = 0;
    for (auto _ : state) {
        // A whole minute: the search field's caret blinks for its first ten seconds, then rests.
        const double before = cpuSeconds();
        const double wakesBefore = wakeUps();
        const int stretch = stretchMs(60000);
        runEventsFor(stretch);
        perMinute = (cpuSeconds() - before) * 60000 / stretch;
        wakesPerMinute = (wakeUps() - wakesBefore) * 60000 / stretch;
    }
    window.close();
    state.counters["cpu_ms_per_min_open"] = perMinute * 1000;
    state.counters["wakeups_per_min_open"] = wakesPerMinute;
}
void BM_IdlePopoverCpuPerMinute(benchmark::State& state) { idlePopoverPerMinute(state, 850, -1); }
BENCHMARK(BM_IdlePopoverCpuPerMinute)->Unit(benchmark::kMillisecond)->Iterations(1);
void BM_IdlePopoverTenMinutesLeftPerMinute(benchmark::State& state) { idlePopoverPerMinute(state, 300, 0); }
BENCHMARK(BM_IdlePopoverTenMinutesLeftPerMinute)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ResidentMemory(benchmark::State& state)
{
    listApplications(100, 20);
    double before = 0, open = 0, after = 0;
    for (auto _ : state) {
        before = residentMB();
        MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
        showUntilFirstFrame(window);
        runEventsFor(500);
        open = residentMB();
        window.close();
        runEventsFor(500);
        after = residentMB();
    }
    state.counters["rss_mb_before_first_open"] = before;
    state.counters["rss_mb_open"] = open;
    state.counters["rss_mb_after_close"] = after;
}
BENCHMARK(BM_ResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

// Resident memory around one open of the popover in a process that never showed it: before, open,
// just after closing, and after the release 30 s later; then the time to the first frame of the
// next open, which builds the view and its engine again. Run alone (--benchmark_filter=BM_MemoryReleasedAfterClose).
void BM_MemoryReleasedAfterClose(benchmark::State& state)
{
    listApplications(30, 10);
    std::map<std::string, double> figures;
    const auto take = [&figures](const std::string& when) {
        figures["rss_mb_" + when] = residentMB();
        figures["anon_mb_" + when] = statusMB("RssAnon");
        // What the heap holds in use, and what it holds free without handing it back.
        const struct mallinfo2 heap = ::mallinfo2();
        figures["heap_used_mb_" + when] = double(heap.uordblks + heap.hblkhd) / (1024 * 1024);
        figures["heap_free_mb_" + when] = double(heap.fordblks) / (1024 * 1024);
    };
    double first = 0, reopen = 0, reopenCpu = 0;
    for (auto _ : state) {
        MenuBarContentWindow window(services(), MenuBarContentWindow::Kind::popover);
        runEventsFor(500);
        take("1_before_open");
        first = showUntilFirstFrame(window) * 1000;
        runEventsFor(1000);
        take("2_open");
        window.close();
        runEventsFor(500);
        take("3_closed");
        runEventsFor(int(MenuBarContentWindow::releaseDelay * 1000) + 1000);
        take("4_released");
        state.counters["window_released"] = window.isReleased() ? 1 : 0;
        const double cpuBefore = cpuSeconds();
        reopen = showUntilFirstFrame(window) * 1000;
        reopenCpu = (cpuSeconds() - cpuBefore) * 1000;
        runEventsFor(500);
        take("5_reopened");
        window.close();
    }
    for (const auto& [name, value] : figures)
        state.counters[name] = value;
    state.counters["first_open_ms"] = first;
    state.counters["reopen_ms"] = reopen;
    // CPU of the whole process over the reopen: less bent by the machine's load than the wall time.
    state.counters["reopen_cpu_ms"] = reopenCpu;
}
BENCHMARK(BM_MemoryReleasedAfterClose)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace orvo::bench

int main(int argc, char** argv) { return orvo::bench::runWindowBenchmarks(argc, argv); }
