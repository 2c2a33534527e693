#!/usr/bin/env bash
# Times one resource sample of every process against `ps -e -o pid,ppid,rss,time,comm` on a
# machine with at least 1000 more processes: idle children started here and killed at the end.
# What is timed is not the running orvo but process_sample (Release build), a program of its own
# built on orvo's /proc reader (OrvoProcFs), the code orvo's sampler runs; with --paths it also
# reads every executable path, as a first sample for an entry that claims its folder does. The
# commands run in interleaved rounds (bench/interleaved_times.py); prints the median wall and CPU
# times and their ratios to ps. Each program's start-up is timed too (process_sample that samples
# nothing; ps listing one process), and each one's work without its start-up is set beside the
# other's: sample_alone / ps_alone.
#   ORVO_BENCH_RUNS    runs of each command (default: 100)
#   ORVO_BENCH_BUILD   build folder (default: build/bench)
#   ORVO_BENCH_CHILDREN  idle children to start (default: 1000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
children="${ORVO_BENCH_CHILDREN:-1000}"
runs="${ORVO_BENCH_RUNS:-100}"

# shellcheck source=bench/bench_build.sh
. "$root/bench/bench_build.sh"
bench_build process_sample

pids=()
cleanup() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
}
trap cleanup EXIT

for _ in $(seq "$children"); do
  sleep 600 &
  pids+=("$!")
done
echo "processes on the machine: $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)"

cd "$build/bench"
# A sample that misses the children measures less than its workload.
rows="$(./process_sample | wc -l)"
if [ "$rows" -le "$children" ]; then
  echo "process_sample.sh: the sample listed $((rows - 1)) processes, fewer than the $children children started" >&2
  exit 1
fi
echo "timed: process_sample, orvo's /proc reader in a program of its own (not the running orvo), against ps"
python3 "$root/bench/interleaved_times.py" --runs "$runs" --anchor ps \
  'process_sample=./process_sample' 'process_sample_paths=./process_sample --paths' 'ps=ps -e -o pid,ppid,rss,time,comm' \
  'process_sample_load_only=./process_sample --load-only' 'ps_start=ps -p 1 -o pid=' \
  --less 'sample_alone=process_sample-process_sample_load_only' --less 'ps_alone=ps-ps_start' \
  --ratio 'sample_alone/ps_alone'
# process_sample_load_only starts the same program, libraries and all, and samples nothing: the
# sample's own cost, as orvo pays it, is process_sample minus it, round by round (sample_alone).
# ps_start is ps's start-up with one process to list, so ps_alone is ps's listing of them all.
