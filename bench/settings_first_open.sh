#!/usr/bin/env bash
# The settings window's first open, from the show request to its first frame, on a private Xvfb
# desktop with openbox (bench/desktop_session.sh), each way in a process of its own and interleaved
# run by run with the order rotated, so the machine's load falls on all alike:
#   - after the popover: the first open as a user meets it, in a process that has built and shown
#     the menu-bar popover (bench_settings_window, BM_SettingsFirstFrameAfterPopover);
#   - fresh process: the window is the process's first Qt Quick window
#     (BM_SettingsFirstFrameFreshProcess);
#   - the anchor: a fresh Qt Widgets application that shows a Qt Quick page of Fusion controls
#     (bench/floor/FreshQuickPage.cpp), timed the same way, with the scene graph orvo chose.
# Each line gives the median (min, max) in ms, the CPU time the open cost over every thread, and the
# ratio to the anchor's median with its goal: at most 0.86x after the popover and at most 1.71x
# fresh. The script fails when a way gave no figure.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_EXISTING  set: measure the build in that folder as it is (scripts/bench --build)
#   ORVO_BENCH_BEFORE    another build folder with bench_settings_window (an earlier commit): its two
#                        ways run in the same rounds, so a change is measured against its before
#   ORVO_OPEN_RUNS       runs of each way (default: 7)
set -euo pipefail
runs="${ORVO_OPEN_RUNS:-7}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require c++
desktop_build bench_settings_window
desktop_traps
bench="$build/bench/bench_settings_window"
before="${ORVO_BENCH_BEFORE:+$ORVO_BENCH_BEFORE/bench/bench_settings_window}"
if [ -n "$before" ] && [ ! -x "$before" ]; then
  echo "$(basename "$0"): $before is not built" >&2
  exit 1
fi
anchor="${XDG_CACHE_HOME:-$HOME/.cache}/orvo/bench-tools/orvo_floor_FreshQuickPage"
mkdir -p "$(dirname "$anchor")"
if [ ! -x "$anchor" ] || [ "$root/bench/floor/FreshQuickPage.cpp" -nt "$anchor" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++17 -O3 -DNDEBUG -fPIC -o "$anchor" "$root/bench/floor/FreshQuickPage.cpp" $(pkg-config --cflags --libs Qt6Quick Qt6Widgets)
fi

desktop_start
page_dir="$desktop_work/page"
mkdir -p "$page_dir"
# The milliseconds of one run of benchmark $1 (of the program $2, by default this build's), the CPU
# milliseconds it counted and its last counter (software_scene_graph for the fresh process: 1 when
# it drew in software). The counters are read by their names in the table's heading.
settings_ms() {
  local out
  out="$("${2:-$bench}" --benchmark_filter="^$1/" 2>"$desktop_work/bench.err")" ||
    { cat "$desktop_work/bench.err" >&2; desktop_fail "$1 failed"; }
  sed 's/\x1b\[[0-9;]*m//g' <<<"$out" | awk -v name="$1/" '
    $1 == "Benchmark" { for (i = 1; i <= NF; ++i) column[$i] = i + 2 }
    index($1, name) == 1 && $3 == "ms" { print $2, ("cpu_ms" in column ? $column["cpu_ms"] : "-"), $NF; found = 1 }
    END { if (!found) exit 1 }' ||
    desktop_fail "$1 gave no figure: $out"
}
# The first run of the anchor compiles its page into the disk cache; it is not counted.
software="$(settings_ms BM_SettingsFirstFrameFreshProcess | cut -d' ' -f3)"
backend=()
if [ "$software" = 1 ]; then backend=(env QT_QUICK_BACKEND=software); fi
"${backend[@]}" "$anchor" "$page_dir" >/dev/null || desktop_fail "the anchor page did not draw"

declare -A ms cpu
ways=(after fresh page)
if [ -n "$before" ]; then ways+=(before_after before_fresh); fi
loads=()
for run in $(seq "$runs"); do
  for i in $(seq 0 $(( ${#ways[@]} - 1 ))); do
    way="${ways[$(( (run + i) % ${#ways[@]} ))]}"
    case "$way" in
      after) figures="$(settings_ms BM_SettingsFirstFrameAfterPopover)" ;;
      fresh) figures="$(settings_ms BM_SettingsFirstFrameFreshProcess)" ;;
      before_after) figures="$(settings_ms BM_SettingsFirstFrameAfterPopover "$before")" ;;
      before_fresh) figures="$(settings_ms BM_SettingsFirstFrameFreshProcess "$before")" ;;
      page) figures="$("${backend[@]}" "$anchor" "$page_dir") -" || desktop_fail "the anchor page did not draw" ;;
    esac
    read -r wall used _ <<<"$figures"
    ms[$way]+="$wall "
    cpu[$way]+="$used "
  done
  loads+=("$(cut -d' ' -f1 /proc/loadavg)")
done
# The figures of a way, a line each: those a run did not give ("-") left out.
figures() { tr ' ' '\n' | grep -v '^-\?$'; }
anchor_ms="$(figures <<<"${ms[page]}" | median)"
# One way's line: its times, its CPU and its ratio to the anchor, against the goal $3 (none: no goal).
report() {
  local ratio
  ratio="$(awk -v a="$(figures <<<"${ms[$1]}" | median)" -v b="$anchor_ms" 'BEGIN { printf "%.2f", a / b }')"
  echo "  $2: $(figures <<<"${ms[$1]}" | median_min_max) ms, CPU $(figures <<<"${cpu[$1]}" | median) ms;" \
       "${ratio}x the anchor$([ -n "${3:-}" ] && echo " (goal: at most ${3}x: $(awk -v r="$ratio" -v g="$3" 'BEGIN { print r <= g ? "met" : "not met" }'))")"
}
echo "settings window, request to first frame, $runs runs each, interleaved (scene graph: $([ "$software" = 1 ] && echo software || echo "Qt's default")):"
report after "first open after the popover" 0.86
report fresh "first open in a fresh process" 1.71
if [ -n "$before" ]; then
  report before_after "before ($ORVO_BENCH_BEFORE), after the popover"
  report before_fresh "before ($ORVO_BENCH_BEFORE), fresh process"
fi
echo "  anchor, a fresh Qt Quick page of Fusion controls: $(figures <<<"${ms[page]}" | median_min_max) ms"
echo "load (1-minute average after each round): ${loads[*]}"
