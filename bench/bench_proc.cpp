// The /proc reads behind resource sampling, on this machine's real process table.

#include "BenchMain.h"

#include "platform/proc/LinuxProcessTable.h"
#include "processes/ProcessAncestry.h"
#include "processes/ResourceSampler.h"

#include <unistd.h>

#include <benchmark/benchmark.h>

using namespace orvo;

static void BM_Snapshot(benchmark::State& state)
{
    LinuxProcessTable table;
    for (auto _ : state) {
        auto processes = table.snapshot();
        benchmark::DoNotOptimize(processes);
        state.counters["processes"] = double(processes.size());
    }
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

// A first full sample: every executable path is read.
static void BM_FullSampleColdCache(benchmark::State& state)
{
    LinuxProcessTable table;
    for (auto _ : state) {
        auto sample = sampleProcessResources(table, {}, std::nullopt);
        benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(BM_FullSampleColdCache)->Unit(benchmark::kMicrosecond);

// The full sample of a running monitor: paths and parents come from the cache.
static void BM_FullSampleWarmCache(benchmark::State& state)
{
    LinuxProcessTable table;
    ProcessResourceMetadataCache cache = sampleProcessResources(table, {}, std::nullopt).cache;
    for (auto _ : state) {
        auto sample = sampleProcessResources(table, cache, std::nullopt);
        benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(BM_FullSampleWarmCache)->Unit(benchmark::kMicrosecond);

// Four of five visible ticks: only the known processes of the listed applications.
static void BM_TargetedSample(benchmark::State& state)
{
    LinuxProcessTable table;
    const auto all = table.allProcessIdentifiers();
    std::vector<std::int32_t> tracked;
    for (std::size_t i = 0; i < all.size() && tracked.size() < std::size_t(state.range(0)); i += 3)
        tracked.push_back(all[i]);
    ProcessResourceMetadataCache cache = sampleProcessResources(table, {}, std::nullopt).cache;
    for (auto _ : state) {
        auto sample = sampleProcessResources(table, cache, tracked);
        benchmark::DoNotOptimize(sample);
    }
}
BENCHMARK(BM_TargetedSample)->Arg(20)->Arg(100)->Unit(benchmark::kMicrosecond);

// Whether this process descends from its topmost ancestor below init: the question a signal's
// owner is asked at each decision. Cold: every ancestor is read; warm: the remembered chain.
static void BM_AncestryWalk(benchmark::State& state)
{
    LinuxProcessTable table;
    ProcessAncestry ancestry(&table);
    const auto chain = ancestry.ancestors(::getpid());
    const std::set<std::int32_t> roots{chain && !chain->empty() ? chain->back().pid : ::getppid()};
    const bool cold = state.range(0) == 0;
    for (auto _ : state) {
        if (cold)
            ancestry.clear();
        benchmark::DoNotOptimize(ancestry.isWithin(::getpid(), roots));
    }
    state.counters["depth"] = double(chain ? chain->size() : 0);
}
BENCHMARK(BM_AncestryWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The tree of one process read from the whole table, as the disk-counter fallback does per check.
static void BM_AncestryDescendants(benchmark::State& state)
{
    LinuxProcessTable table;
    ProcessAncestry ancestry(&table);
    const std::set<std::int32_t> roots{::getppid()};
    for (auto _ : state)
        benchmark::DoNotOptimize(ancestry.descendants(roots));
    state.counters["processes"] = double(table.allProcessIdentifiers().size());
}
BENCHMARK(BM_AncestryDescendants)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) { return orvo::bench::runBenchmarks(argc, argv); }
