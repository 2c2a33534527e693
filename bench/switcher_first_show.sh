#!/usr/bin/env bash
# The switcher's first show as a user meets it: one fresh bench_switcher process per sample (only a
# process's first show makes the panel's window), Alt+W typed on a private Xvfb with openbox and
# 100 windows (10 applications with 10 windows each). Qt Quick is loaded and has drawn a frame
# before the first press, as the program's start-up popover has done by then
# (ORVO_BENCH_QUICK_LOADED). Prints each run and the medians: milliseconds from the key to the
# first frame, for the first show and for the later ones (warm) of the same process, resident
# memory while shown and after dismissal; and, run by run beside it when rofi is installed, the
# anchor: `rofi -show window` from its launch to its window mapped, over the same windows.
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
# The figures and counters of one fresh process (its logs go elsewhere): the first benchmark's, and
# the time of the second one when it ran.
measure() {
  env -u QT_QPA_PLATFORM ORVO_BENCH_QUICK_LOADED=1 "$bench" --benchmark_filter="$1" --benchmark_out="$work/out.json" \
    --benchmark_out_format=json >/dev/null 2>&1
  python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
b = runs[0]
warm = runs[1]["real_time"] if len(runs) > 1 else 0
print(" ".join("%.1f" % v for v in [b.get(k, 0) for k in ("real_time", "rss_shown_mb", "rss_dismissed_mb", "rows")] + [warm]))' "$work/out.json"
}

rows=()
for run in $(seq "$runs"); do
  row="$(measure '^BM_SwitcherHotKeyToFirstFrame(Cold|Warm)/')"
  anchor=0
  [ -n "$rofi" ] && anchor="$(measure '^BM_RofiShowWindowToMap/' | cut -d' ' -f1)"
  echo "run $run: $row $anchor   (first show ms, RSS shown MiB, RSS dismissed MiB, rows, warm show ms, rofi ms) load $(cut -d' ' -f1 /proc/loadavg)"
  rows+=("$row $anchor")
done
python3 - "${rows[@]}" <<'PY'
import statistics, sys
rows = [r.split() for r in sys.argv[1:]]
med = lambda i: statistics.median(float(r[i]) for r in rows)
print("median first show (Qt Quick loaded before): %.1f ms, warm show %.1f ms; RSS %.1f MiB shown, %.1f MiB after dismissal"
      % (med(0), med(4), med(1), med(2)))
if med(5) > 0:
    print("median rofi -show window, launch to map: %.1f ms; first show / rofi %.2f, warm show / rofi %.2f"
          % (med(5), med(0) / med(5), med(4) / med(5)))
PY
