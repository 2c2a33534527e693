#!/usr/bin/env bash
# Times one resource sample of every process (process_sample, Release build) against
# `ps -e -o pid,ppid,rss,time,comm` on a machine with at least 1000 more processes: idle children
# started here and killed at the end. Prints both median times, their ratio, and the ratio of the
# mean CPU times (user + system), which a busy shared machine disturbs less than the wall clock.
#   ORVO_BENCH_RUNS    runs of each command (default: 100)
#   ORVO_BENCH_BUILD   build folder (default: build/bench)
#   ORVO_BENCH_CHILDREN  idle children to start (default: 1000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
children="${ORVO_BENCH_CHILDREN:-1000}"
runs="${ORVO_BENCH_RUNS:-100}"

if ! command -v hyperfine >/dev/null 2>&1; then
  echo "process_sample.sh: hyperfine is not installed (apt-get install hyperfine)" >&2
  exit 1
fi

export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF >/dev/null
if ! log="$(cmake --build "$build" --target process_sample 2>&1)"; then
  echo "$log" >&2
  exit 1
fi

pids=()
cleanup() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  rm -f "${csv:-}"
}
trap cleanup EXIT

for _ in $(seq "$children"); do
  sleep 600 &
  pids+=("$!")
done
echo "processes on the machine: $(find /proc -maxdepth 1 -name '[0-9]*' | wc -l)"

csv="$(mktemp)"
cd "$build/bench"
hyperfine --warmup 5 --runs "$runs" -N --export-csv "$csv" -n process_sample -n ps \
  './process_sample' 'ps -e -o pid,ppid,rss,time,comm'

# Columns: command, mean, stddev, median, user, system, min, max.
awk -F, 'NR == 2 { ours = $4; oursCpu = $5 + $6 } NR == 3 { ps = $4; psCpu = $5 + $6 }
  END {
    printf "process_sample: median %.2f ms, CPU %.2f ms\n", ours * 1000, oursCpu * 1000
    printf "ps:             median %.2f ms, CPU %.2f ms\n", ps * 1000, psCpu * 1000
    printf "ratio (process_sample / ps): %.3f median time, %.3f CPU time\n", ours / ps, oursCpu / psCpu
  }' "$csv"
