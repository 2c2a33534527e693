// ProcessMonitor::refreshApps() and the timer's full refresh against a real X11 desktop with 200 windows: 20 applications with
// 10 windows each, every application with a desktop entry of its own, next to `wmctrl -lp` listing
// the same windows. Starts a private Xvfb with openbox for itself (skipped when they are not
// installed); the window owners are child processes of this program that speak X directly. The
// machine gets ORVO_BENCH_CHILDREN (default 1000) more idle processes for the run, so a listing
// whose cost follows the machine's process count shows it.

#include "BenchWorkspace.h"
#include "BenchMain.h"

#include "platform/DesktopEntryIndex.h"
#include "platform/proc/LinuxProcessTable.h"
#include "platform/Workspace.h"
#include "platform/x11/X11Workspace.h"
#include "processes/ProcessMonitor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

using namespace orvo;
using namespace orvo::bench;

namespace {

constexpr int kApplications = 20;
constexpr int kWindowsPerApplication = 10;
constexpr int kDefaultIdleProcesses = 1000;

Desktop* desktop = nullptr;

// The desktop's workspace and one monitor over it, made once for every run of the benchmark.
struct Session : BenchWorkspace {
    std::unique_ptr<ProcessMonitor> monitor;

    Session() : BenchWorkspace(desktop, /*withServer=*/false)
    {
        if (!failure.empty())
            return;
        Workspace::setShared(workspace.get());
        monitor = std::make_unique<ProcessMonitor>();
        // Wait until every application's windows are managed and listed.
        for (int i = 0; i < 800 && monitor->runningApps->size() < std::size_t(kApplications); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 25);
            monitor->refreshApps();
        }
        if (monitor->runningApps->size() < std::size_t(kApplications))
            failure = "only " + std::to_string(monitor->runningApps->size()) + " applications were listed (workspace: "
                + std::to_string(workspace->runningApplications().size()) + ", managed windows: " + std::to_string(desktop->managed) + ")";
    }
};

Session& sharedSession()
{
    static Session session;
    return session;
}

void BM_RefreshApps(benchmark::State& state)
{
    Session& session = sharedSession();
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    for (auto _ : state) {
        session.monitor->refreshApps();
        benchmark::DoNotOptimize(session.monitor->runningApps.get().data());
    }
    state.counters["applications"] = double(session.monitor->runningApps->size());
    state.counters["windows"] = double(kApplications * kWindowsPerApplication);
}
BENCHMARK(BM_RefreshApps)->Unit(benchmark::kMicrosecond);

// The refresh the 30 s timer runs while the interface is closed: the listing above plus the scan for
// launches without a window and the pruning of gone processes, whose cost follows the machine's
// process count. This, not the event-driven refresh above, is what an idle orvo pays.
void BM_RefreshAppsFull(benchmark::State& state)
{
    Session& session = sharedSession();
    if (!session.failure.empty()) {
        state.SkipWithError(session.failure.c_str());
        return;
    }
    for (auto _ : state) {
        session.monitor->refreshAppsFully();
        benchmark::DoNotOptimize(session.monitor->runningApps.get().data());
    }
    state.counters["applications"] = double(session.monitor->runningApps->size());
    state.counters["processes"] = double(session.table.allProcessIdentifiers().size());
}
BENCHMARK(BM_RefreshAppsFull)->Unit(benchmark::kMicrosecond);

// The anchor: wmctrl listing the same 200 windows with their pids, as a new process each time.
void BM_WmctrlList(benchmark::State& state) { runWmctrl(state, desktop, "-lp", double(kApplications * kWindowsPerApplication)); }
BENCHMARK(BM_WmctrlList)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    Desktop started;
    started.applicationCount = kApplications;
    started.windowsPerApplication = kWindowsPerApplication;
    started.defaultIdleProcesses = kDefaultIdleProcesses;
    // The desktop comes up before any Qt object exists.
    started.start();
    desktop = &started;

    return orvo::bench::runBenchmarks(argc, argv);
}
