#!/usr/bin/env bash
# The switcher's first show as a user meets it: one fresh bench_switcher process per sample (only a
# process's first show makes the panel's window and loads the scene graph), Alt+W typed on a
# private Xvfb with openbox and 100 windows. Prints each run and the medians: milliseconds from
# the key to the first frame, resident memory while shown and after dismissal.
#   ORVO_BENCH_BUILD  build folder (default: build/bench)
#   ORVO_SHOW_RUNS    runs (default: 7)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
runs="${ORVO_SHOW_RUNS:-7}"
bench="$build/bench/bench_switcher"
[ -x "$bench" ] || { echo "switcher_first_show.sh: build $bench first" >&2; exit 1; }

rows=()
for run in $(seq "$runs"); do
  out="$(env -u QT_QPA_PLATFORM "$bench" --benchmark_filter='^BM_SwitcherHotKeyToFirstFrameCold/' --benchmark_format=json 2>/dev/null)"
  row="$(python3 -c '
import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print("%.1f %.1f %.1f %d" % (b["real_time"], b["rss_shown_mb"], b["rss_dismissed_mb"], b["rows"]))' <<<"$out")"
  echo "run $run: $row   (ms, RSS shown MiB, RSS dismissed MiB, rows) load $(cut -d' ' -f1 /proc/loadavg)"
  rows+=("$row")
done
python3 - "${rows[@]}" <<'PY'
import statistics, sys
rows = [r.split() for r in sys.argv[1:]]
med = lambda i: statistics.median(float(r[i]) for r in rows)
print("median first show: %.1f ms; RSS %.1f MiB shown, %.1f MiB after dismissal" % (med(0), med(1), med(2)))
PY
