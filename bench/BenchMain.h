#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace orvo::bench {

// The main of every benchmark program: a Qt application for the code under test, then the
// benchmarks named on the command line (all by default).
inline int runBenchmarks(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace orvo::bench
