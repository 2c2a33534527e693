#pragma once

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace orvo::bench {

// A benchmark's fixed iteration count, or one where ORVO_BENCH_ONCE is set: the test command runs
// every benchmark once to check its workload, and its timings are not read there.
inline bool runOnce()
{
    const char* once = std::getenv("ORVO_BENCH_ONCE");
    return once && *once && *once != '0';
}
inline int iterations(int count) { return runOnce() ? 1 : count; }
// A measured stretch of wall time, a few seconds where ORVO_BENCH_ONCE is set.
inline int stretchMs(int ms) { return runOnce() ? std::min(ms, 3000) : ms; }

// Counts the runs that ended in an error (SkipWithError: a workload that did not hold, a missing
// tool) so that the program fails instead of printing a figure of nothing.
class FailureCountingReporter : public benchmark::ConsoleReporter {
public:
    int failures = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.error_occurred)
                ++failures;
        ConsoleReporter::ReportRuns(runs);
    }
};

// Benchmarks save settings, scenes and history as the program does. Where the caller named no
// folders for them (the desktop scripts do), they go to folders of the run's own, removed at its
// end: never into the user's, and never read back from an earlier run.
class PrivateFolders {
public:
    PrivateFolders()
    {
        for (const auto& [name, leaf] : {std::pair{"XDG_CONFIG_HOME", "/config"}, std::pair{"XDG_DATA_HOME", "/data"},
                                         std::pair{"XDG_CACHE_HOME", "/cache"}}) {
            if (!qEnvironmentVariableIsEmpty(name))
                continue;
            if (!dir_)
                dir_.emplace(QDir::tempPath() + QStringLiteral("/orvo-bench-XXXXXX"));
            qputenv(name, QFile::encodeName(dir_->path()) + leaf);
        }
    }

private:
    std::optional<QTemporaryDir> dir_;
};

// Runs the benchmarks named on the command line (all by default): 0 when each of them ran its
// workload, 1 when any did not.
inline int runSpecifiedBenchmarks()
{
    FailureCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failures == 0)
        return 0;
    std::fprintf(stderr, "%d benchmark run(s) failed: they did not measure their workload\n", reporter.failures);
    return 1;
}

// The main of every benchmark program: a Qt application for the code under test, then the
// benchmarks named on the command line (all by default).
inline int runBenchmarks(int argc, char** argv)
{
    const PrivateFolders folders;
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    return runSpecifiedBenchmarks();
}

} // namespace orvo::bench
