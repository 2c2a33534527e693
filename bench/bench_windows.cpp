// One refresh pass of the window list (every managed window listed by the X server, those new or
// changed read, all of them filtered, named, grouped by application and sorted) on a real X11
// desktop with 500 windows over 4 desktops: 50 applications with 10 windows each, every
// application with a desktop entry of its own. The pass is timed warm, in the process, as the
// running program repeats it; the first read of a new reader (every window read) is timed too.
// Next to them, `wmctrl -lG` listing the same windows with their geometry, as a new process each
// time, and `wmctrl -m` (its start-up and connection, no listing): wmctrl's listing alone is the
// one minus the other, the figure to set beside the first read. Each line's label says which kind
// it is. Starts a private Xvfb with openbox for itself (skipped when they are not installed), and
// times nothing until openbox has finished with the windows (its CPU time stands still).

#include "BenchWorkspace.h"
#include "BenchMain.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/x11/X11WindowServer.h"
#include "platform/x11/X11Workspace.h"
#include "windows/WindowListSteps.h"
#include "windows/WindowManager.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace orvo;
using namespace orvo::bench;

namespace {

constexpr int kWindowApplications = 50;
constexpr int kWindowsEach = 10;
constexpr int kDesktops = 4;

Desktop* desktop = nullptr;

struct WindowSession : BenchWorkspace {
    std::unique_ptr<WindowManager> manager;

    WindowSession() : BenchWorkspace(desktop, /*withServer=*/true)
    {
        if (!failure.empty())
            return;
        manager = std::make_unique<WindowManager>(WindowManager::Services{.server = server.get(), .workspace = workspace.get(), .scheduler = nullptr, .settings = {}, .cpuUsage = {}});
        for (int i = 0; i < 800 && workspace->runningApplications().size() < std::size_t(kWindowApplications); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
        if (workspace->runningApplications().size() < std::size_t(kWindowApplications))
            failure = "only " + std::to_string(workspace->runningApplications().size()) + " applications were listed";
    }

    // What the refresh task does before it publishes.
    std::size_t pass()
    {
        const auto displays = manager->getSpacesByDisplay();
        std::set<std::uint64_t> current;
        for (const auto& [_, space] : manager->currentSpaceIDsByDisplay(displays))
            current.insert(space);
        auto groups = manager->buildAppGroups(current);
        windowlist::sortGroups(groups, WindowSortOption::name);
        std::size_t windows = 0;
        for (const AppGroup& g : groups)
            windows += std::size_t(g.totalWindows());
        return windows;
    }
};

// Every window of the desktop is read (the pass lists those of the shown desktop and the others').
bool readsEveryWindow(benchmark::State& state, std::size_t read)
{
    if (read >= std::size_t(kWindowApplications * kWindowsEach))
        return true;
    const std::string why = "only " + std::to_string(read) + " windows were read";
    state.SkipWithError(why.c_str());
    return false;
}

// The refresh as the program runs it again and again: the windows read before and unchanged since
// (their events say so) are not read again.
void BM_WindowListRefreshPass(benchmark::State& state)
{
    static WindowSession session;
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = session.pass();
        benchmark::DoNotOptimize(listed);
    }
    if (listed == 0 || !readsEveryWindow(state, session.server->windows().size()))
        return;
    state.counters["windows"] = double(kWindowApplications * kWindowsEach);
    state.counters["listed"] = double(listed);
    state.SetLabel("warm, in the running process");
}
BENCHMARK(BM_WindowListRefreshPass)->Unit(benchmark::kMicrosecond);

// Its parts: reading the windows from the X server, and building the list from what was read.
void BM_WindowListRead(benchmark::State& state)
{
    static WindowSession& session = *new WindowSession;
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    std::size_t read = 0;
    for (auto _ : state) {
        read = session.server->windows().size();
        benchmark::DoNotOptimize(read);
    }
    readsEveryWindow(state, read);
}
BENCHMARK(BM_WindowListRead)->Unit(benchmark::kMicrosecond);

// The first read of a reader: every window read in one batch (the program's first listing, or
// every window changed at once).
void BM_WindowListReadFirst(benchmark::State& state)
{
    static WindowSession& session = *new WindowSession;
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    const auto connection = X11Connection::forDisplay(QString::fromStdString(desktop->display));
    std::size_t read = 0;
    for (auto _ : state) {
        const auto reader = X11WindowServer::open(connection);
        read = reader ? reader->windows().size() : 0;
        benchmark::DoNotOptimize(read);
    }
    if (readsEveryWindow(state, read))
        state.SetLabel("a new reader, every window read");
}
BENCHMARK(BM_WindowListReadFirst)->Unit(benchmark::kMicrosecond);

void BM_WindowListBuild(benchmark::State& state)
{
    static WindowSession& session = *new WindowSession;
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    const auto windows = session.server->windows();
    for (auto _ : state)
        benchmark::DoNotOptimize(session.manager->buildAppGroups({1}, windows, 4).size());
}
BENCHMARK(BM_WindowListBuild)->Unit(benchmark::kMicrosecond);

// The anchor: wmctrl listing the same windows with their geometry.
void BM_WmctrlListGeometry(benchmark::State& state) { runWmctrl(state, desktop, "-lG", double(kWindowApplications * kWindowsEach)); }
BENCHMARK(BM_WmctrlListGeometry)->Unit(benchmark::kMicrosecond);
void BM_WmctrlStartUp(benchmark::State& state) { runWmctrl(state, desktop, "-m", 0); }
BENCHMARK(BM_WmctrlStartUp)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Desktop started;
    started.applicationCount = kWindowApplications;
    started.windowsPerApplication = kWindowsEach;
    started.desktops = kDesktops;
    started.defaultIdleProcesses = 0;
    // The desktop comes up before any Qt object exists.
    started.start();
    desktop = &started;
    return orvo::bench::runBenchmarks(argc, argv);
}
