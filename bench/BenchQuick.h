#pragma once

// What the benchmarks of windows measure around their views: resident memory and the event loop.
#include <QApplication>
#include <QByteArray>
#include <QEventLoop>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickWindow>
#include <QTimer>

#include "BenchMain.h"
#include "platform/UserDefaults.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <functional>
#include <unistd.h>

namespace orvo::bench {

inline double residentMB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const auto fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
}

// One line of /proc/self/status ("RssAnon", "RssFile"), in MB: memory of our own, and pages of
// mapped files (libraries, fonts) that the system can take back.
inline double statusMB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(field) + ':'))
            return line.mid(qsizetype(std::strlen(field)) + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    return 0;
}

inline void runEventsFor(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// The main of a window benchmark: a widgets application on the display in DISPLAY (else
// offscreen) that outlives its windows, then the benchmarks named on the command line;
// `beforeExit` runs while the application still lives.
// Runs `show` and the loop until the window it made draws its first frame (at most 10 s);
// seconds from the request, or 0 when no window came.
inline double secondsToFirstFrame(const std::function<void()>& show, const std::function<QQuickWindow*()>& window)
{
    QElapsedTimer clock;
    QEventLoop loop;
    clock.start();
    show();
    QQuickWindow* shown = window();
    if (!shown)
        return 0;
    QObject::connect(shown, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return clock.nsecsElapsed() / 1e9;
}

// Shows a window of ours that announces its frames (a MenuBarWindow) and runs the loop until its
// first frame (at most 10 s); seconds from the request.
template <typename Window>
double showUntilFrameSwapped(Window& window)
{
    bool drawn = false;
    QElapsedTimer clock;
    QEventLoop loop;
    clock.start();
    auto sub = window.frameSwapped.subscribe([&] {
        drawn = true;
        loop.quit();
    });
    window.show([](QSize) { return QPoint(0, 0); });
    if (!drawn) {
        QTimer::singleShot(10000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return clock.nsecsElapsed() / 1e9;
}

inline int runWindowBenchmarks(int argc, char** argv, const std::function<void()>& beforeExit = {})
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const PrivateFolders folders;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // orvo holds its standard defaults from its start (the interface language is read from them),
    // so no first open of a window pays for reading them.
    const std::shared_ptr<UserDefaults> standardDefaults = UserDefaults::standard();
    const int status = runSpecifiedBenchmarks();
    if (beforeExit)
        beforeExit();
    return status;
}

// Resident memory before a window opens, while it is open and after it was closed, as the
// benchmark's counters (rss_mb_*, and anon_mb_* for the memory of our own).
inline void recordWindowMemory(benchmark::State& state, const std::function<void()>& showUntilFirstFrame, const std::function<void()>& close)
{
    double before = 0, open = 0, closed = 0, anonOpen = 0, anonClosed = 0;
    for (auto _ : state) {
        runEventsFor(200);
        before = residentMB();
        showUntilFirstFrame();
        runEventsFor(500);
        open = residentMB();
        anonOpen = statusMB("RssAnon");
        close();
        runEventsFor(500);
        closed = residentMB();
        anonClosed = statusMB("RssAnon");
    }
    state.counters["rss_mb_before"] = before;
    state.counters["rss_mb_open"] = open;
    state.counters["rss_mb_closed"] = closed;
    state.counters["anon_mb_open"] = anonOpen;
    state.counters["anon_mb_closed"] = anonClosed;
}

} // namespace orvo::bench
