// The settings window: time from the show request to its first frame (the first open as a user meets
// it, in a process that already built and showed the menu-bar popover, as orvo does 0.8 s after its
// start; the first open in a fresh process, which also loads Qt Quick, Fusion, the style module and
// the view's types; and later opens, each of which builds the window anew), with the CPU time a
// first open cost over every thread of the process (cpu_ms: the QML type loader's thread too), and
// resident memory before it opens, while it is open and after it was closed; the Activity History
// tab over a history of 10,000 events: its first frame, and the time per frame while it scrolls
// (each step moves the list by a screenful and waits for the frame that shows it). Runs on the display
// in DISPLAY (else offscreen), with the scene graph orvo itself chooses before its first Qt Quick
// window (software where there is no GPU renderer).
//
//   cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build build/release --target bench_settings_window
//   xvfb-run -a build/release/bench/bench_settings_window
// Each first open is that only in a process of its own:
//   xvfb-run -a build/release/bench/bench_settings_window --benchmark_filter=BM_SettingsFirstFrameAfterPopover
//   xvfb-run -a build/release/bench/bench_settings_window --benchmark_filter=BM_SettingsFirstFrameFreshProcess
#include "BenchQuick.h"

#include "appcore/AppState.h"
#include "history/ActivityHistoryStore.h"
#include "menubar/MenuBarContentWindow.h"
#include "platform/Json.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"
#include "settings/UserSettings.h"
#include "settingswindow/SettingsWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QDateTime>
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>

#include <ctime>

#include <benchmark/benchmark.h>

namespace orvo::bench {
namespace {

// Whether this process has shown a Qt Quick window yet: a first open is one only before that.
bool anyWindowShown = false;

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

// 10,000 events half a second apart before now (all of today unless run in the first hour and a
// half after midnight), of every kind the list draws: closed, kept open, failed with its outcome.
void history()
{
    static UserDefaults defaults;
    static std::shared_ptr<ActivityHistoryStore> store = [] {
        using E = ActivityHistoryEvent;
        const Date now = Date::fromQDateTime(QDateTime::currentDateTime());
        std::vector<E> events;
        events.reserve(10000);
        for (int i = 0; i < 10000; ++i) {
            const bool failed = i % 3 == 1;
            const bool kept = i % 3 == 2;
            events.push_back(E{QUuid::createUuid(), now.addingSeconds(-0.5 * i), QStringLiteral("org.example.App%1").arg(i % 40),
                               QStringLiteral("App %1").arg(i % 40), kept ? E::Category::skipped : E::Category::quit,
                               failed ? E::Action::quitFailed : E::Action::quitSucceeded,
                               failed ? E::Outcome::failed : (kept ? E::Outcome::blocked : E::Outcome::success),
                               kept ? E::ReasonCode::whitelistRule : E::ReasonCode::idleTimeoutReached,
                               (failed ? QStringLiteral("Could not close App %1") : QStringLiteral("Closed App %1")).arg(i % 40), std::nullopt,
                               E::Source::autoQuit, std::nullopt});
        }
        defaults.setData(QStringLiteral("history"), dumpJson(encodeJson(events)));
        return ActivityHistoryStore::create(defaults, QStringLiteral("history"), 10000);
    }();
    AppState::shared().activityHistoryStore = store.get();
}

// CPU time of every thread of this process (the QML type loader's among them), in seconds.
double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// CPU time the last first frame cost, over every thread: less swayed by a busy machine than the
// time from the request.
double lastOpenCpuSeconds = 0;

// Asks for the window on a tab and runs the loop until its first frame; seconds from the request.
double showUntilFirstFrame(SettingsTab tab)
{
    anyWindowShown = true;
    const double cpu = processCpuSeconds();
    const double seconds = secondsToFirstFrame([tab] { showSettingsWindow(tab); }, [] { return static_cast<QQuickWindow*>(settingsWindow()); });
    lastOpenCpuSeconds = processCpuSeconds() - cpu;
    return seconds;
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

// The first open in a process that has loaded nothing of Qt Quick yet.
void BM_SettingsFirstFrameFreshProcess(benchmark::State& state)
{
    settings();
    const bool fresh = !anyWindowShown;
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::general));
        state.counters["cpu_ms"] = lastOpenCpuSeconds * 1000;
        closeWindow();
    }
    // Asked of the choice itself (QQuickWindow::graphicsApi() answers OpenGL even while the
    // software backend draws).
    state.counters["software_scene_graph"] = MenuBarContentWindow::chooseSceneGraphBackend() ? 1 : 0;
    state.counters["fresh_process"] = fresh ? 1 : 0;
}
BENCHMARK(BM_SettingsFirstFrameFreshProcess)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The first open a user meets: orvo has built and shown its popover 0.8 s after the start, so Qt
// Quick and the style module are loaded; the control style and the settings view's own types are
// not. By then orvo's process monitor has listed the running applications, so the workspace has
// made its first walk of the processes and windows. The user opens the window from the popover:
// orvo keeps the popover, whose view it lets go half a minute after the close, so the settings
// window opens while that view is still held.
// "first_settings_open" says whether the popover was this process's first Qt Quick window and no
// settings window had opened before it.
void BM_SettingsFirstFrameAfterPopover(benchmark::State& state)
{
    settings();
    const bool first = !anyWindowShown;
    AppState::shared().createServices(std::make_shared<UserDefaults>());
    (void)Workspace::shared().runningApplications();
    MenuBarContentWindow popover(AppState::shared(), MenuBarContentWindow::Kind::popover);
    showUntilFrameSwapped(popover);
    popover.close();
    anyWindowShown = true;
    runEventsFor(300);
    if (!popover.view()) {
        state.SkipWithError("the popover's view was let go before the settings window opened");
        return;
    }
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::general));
        state.counters["cpu_ms"] = lastOpenCpuSeconds * 1000;
        closeWindow();
    }
    state.counters["first_settings_open"] = first ? 1 : 0;
}
BENCHMARK(BM_SettingsFirstFrameAfterPopover)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SettingsFirstFrameReopen(benchmark::State& state)
{
    settings();
    closeWindow();
    // Run alone, the first open is not a reopen.
    if (!anyWindowShown) {
        showUntilFirstFrame(SettingsTab::general);
        closeWindow();
    }
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::whitelist));
        closeWindow();
    }
}
BENCHMARK(BM_SettingsFirstFrameReopen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

void BM_HistoryTabFirstFrame10000Events(benchmark::State& state)
{
    settings();
    history();
    closeWindow();
    // The view's types are loaded once per process: that cost is the first open's, measured above.
    showUntilFirstFrame(SettingsTab::general);
    closeWindow();
    for (auto _ : state) {
        state.SetIterationTime(showUntilFirstFrame(SettingsTab::activityHistory));
        closeWindow();
    }
}
BENCHMARK(BM_HistoryTabFirstFrame10000Events)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(10));

// Seconds per frame while the list moves a screenful at a time from the top to the end.
void BM_HistoryTabScrollFrame10000Events(benchmark::State& state)
{
    settings();
    history();
    closeWindow();
    showUntilFirstFrame(SettingsTab::activityHistory);
    QQuickView* view = settingsWindow();
    QQuickItem* list = view && view->rootObject() ? view->rootObject()->findChild<QQuickItem*>(QStringLiteral("activityHistoryBody")) : nullptr;
    if (!list) {
        state.SkipWithError("no history list");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        QEventLoop loop;
        bool framed = false;
        QObject::connect(view, &QQuickWindow::frameSwapped, &loop, [&] {
            framed = true;
            loop.quit();
        });
        const double step = list->height();
        const double y = list->property("contentY").toDouble() + step;
        const double end = list->property("contentHeight").toDouble() - step;
        clock.start();
        list->setProperty("contentY", y >= end ? 0.0 : y);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        if (!framed) {
            state.SkipWithError("no frame within 2 s of a scroll");
            break;
        }
        const double seconds = clock.nsecsElapsed() / 1e9;
        worst = std::max(worst, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst * 1000;
    closeWindow();
}
BENCHMARK(BM_HistoryTabScrollFrame10000Events)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(iterations(300));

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
