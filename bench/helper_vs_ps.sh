#!/usr/bin/env bash
# Times the privileged helper through its socket (Release build): one getVersion round trip and one
# full process scan with 1000 more sleeping processes on the machine, next to
# `ps -eo pid,ppid,pgid,stat,comm` listing the same table; prints the scan's ratio to ps.
#   ORVO_BENCH_BUILD   build folder (default: build/bench)
#   ORVO_BENCH_JOBS    parallel compile jobs (default: 3; the machine may be shared)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"

export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
# shellcheck source=bench/bench_build.sh
. "$root/bench/bench_build.sh"
bench_build bench_helper
json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$build/bench/bench_helper" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$json" --benchmark_out_format=json
python3 - "$json" <<'PY'
import json, sys
# Run names carry the timing mode ("BM_X/real_time").
runs = {b["run_name"].split("/")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"] if b.get("aggregate_name") == "median"}
def ms(name):
    b = runs[name]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    return b["real_time"] * scale
rt, scan, ps = ms("BM_HelperGetVersionRoundTrip"), ms("BM_HelperScanSystemProcesses"), ms("BM_PsProcessTable")
print(f"getVersion round trip: {rt * 1000:.1f} us")
print(f"processes on the machine: {runs['BM_HelperScanSystemProcesses']['processes']:.0f}")
print(f"scan through the socket: {scan:.2f} ms; ps -eo pid,ppid,pgid,stat,comm: {ps:.2f} ms; ratio {scan / ps:.2f}")
PY
