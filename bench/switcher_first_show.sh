#!/usr/bin/env bash
# The switcher's first show as a user meets it: one fresh bench_switcher process per sample (only a
# process's first show makes the panel's window and loads the scene graph), Alt+W typed on a
# private Xvfb with openbox and 100 windows. Prints each run and the medians: milliseconds from
# the key to the first frame, resident memory while shown and after dismissal; and, run by run
# beside it when rofi is installed, the anchor: `rofi -show window` from its launch to its window
# mapped, over the same windows.
#   ORVO_BENCH_BUILD  build folder (default: build/bench)
#   ORVO_SHOW_RUNS    runs (default: 7)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
runs="${ORVO_SHOW_RUNS:-7}"
bench="$build/bench/bench_switcher"
[ -x "$bench" ] || { echo "switcher_first_show.sh: build $bench first" >&2; exit 1; }

rofi="$(command -v rofi || true)"
[ -n "$rofi" ] || echo "switcher_first_show.sh: rofi is not installed; the anchor is left out (apt-get install rofi)" >&2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The first benchmark's figure and counters of one fresh process (its logs go elsewhere).
measure() {
  env -u QT_QPA_PLATFORM "$bench" --benchmark_filter="$1" --benchmark_out="$work/out.json" --benchmark_out_format=json >/dev/null 2>&1
  python3 -c '
import json, sys
b = json.load(open(sys.argv[1]))["benchmarks"][0]
print(" ".join("%.1f" % b.get(k, 0) for k in ("real_time", "rss_shown_mb", "rss_dismissed_mb", "rows")))' "$work/out.json"
}

rows=()
for run in $(seq "$runs"); do
  row="$(measure '^BM_SwitcherHotKeyToFirstFrameCold/')"
  anchor=0
  [ -n "$rofi" ] && anchor="$(measure '^BM_RofiShowWindowToMap/' | cut -d' ' -f1)"
  echo "run $run: $row $anchor   (ms, RSS shown MiB, RSS dismissed MiB, rows, rofi ms) load $(cut -d' ' -f1 /proc/loadavg)"
  rows+=("$row $anchor")
done
python3 - "${rows[@]}" <<'PY'
import statistics, sys
rows = [r.split() for r in sys.argv[1:]]
med = lambda i: statistics.median(float(r[i]) for r in rows)
print("median first show: %.1f ms; RSS %.1f MiB shown, %.1f MiB after dismissal" % (med(0), med(1), med(2)))
if med(4) > 0:
    print("median rofi -show window, launch to map: %.1f ms; first show / rofi %.2f" % (med(4), med(0) / med(4)))
PY
