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
# Each line gives the median (min, max) in ms and the goal: at most 60 ms after the popover and at
# most 120 ms fresh. The script fails when a way gave no figure.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_EXISTING  set: measure the build in that folder as it is (scripts/bench --build)
#   ORVO_OPEN_RUNS       runs of each way (default: 7)
set -euo pipefail
runs="${ORVO_OPEN_RUNS:-7}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require c++
desktop_build bench_settings_window
desktop_traps
bench="$build/bench/bench_settings_window"
anchor="${XDG_CACHE_HOME:-$HOME/.cache}/orvo/bench-tools/orvo_floor_FreshQuickPage"
mkdir -p "$(dirname "$anchor")"
if [ ! -x "$anchor" ] || [ "$root/bench/floor/FreshQuickPage.cpp" -nt "$anchor" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++17 -O3 -DNDEBUG -fPIC -o "$anchor" "$root/bench/floor/FreshQuickPage.cpp" $(pkg-config --cflags --libs Qt6Quick Qt6Widgets)
fi

desktop_start
page_dir="$desktop_work/page"
mkdir -p "$page_dir"
# The milliseconds of one benchmark run and its last counter (software_scene_graph for the fresh
# process: 1 when it drew in software).
settings_ms() {
  local out
  out="$("$bench" --benchmark_filter="^$1/" --benchmark_color=false 2>"$desktop_work/bench.err")" ||
    { cat "$desktop_work/bench.err" >&2; desktop_fail "$1 failed"; }
  sed 's/\x1b\[[0-9;]*m//g' <<<"$out" | awk -v name="$1/" 'index($1, name) == 1 && $3 == "ms" { print $2, $NF; found = 1 } END { if (!found) exit 1 }' ||
    desktop_fail "$1 gave no figure: $out"
}
# The first run of the anchor compiles its page into the disk cache; it is not counted.
software="$(settings_ms BM_SettingsFirstFrameFreshProcess | cut -d' ' -f2)"
backend=()
if [ "$software" = 1 ]; then backend=(env QT_QUICK_BACKEND=software); fi
"${backend[@]}" "$anchor" "$page_dir" >/dev/null || desktop_fail "the anchor page did not draw"

after=() fresh=() page=()
ways=(after fresh page)
for run in $(seq "$runs"); do
  for i in 0 1 2; do
    way="${ways[$(( (run + i) % 3 ))]}"
    case "$way" in
      after) after+=("$(settings_ms BM_SettingsFirstFrameAfterPopover | cut -d' ' -f1)") ;;
      fresh) fresh+=("$(settings_ms BM_SettingsFirstFrameFreshProcess | cut -d' ' -f1)") ;;
      page) page+=("$("${backend[@]}" "$anchor" "$page_dir")") || desktop_fail "the anchor page did not draw" ;;
    esac
  done
done
echo "settings window, request to first frame, $runs runs each (scene graph: $([ "$software" = 1 ] && echo software || echo "Qt's default")):"
echo "  first open after the popover: $(printf '%s\n' "${after[@]}" | median_min_max) ms (goal: at most 60)"
echo "  first open in a fresh process: $(printf '%s\n' "${fresh[@]}" | median_min_max) ms (goal: at most 120)"
echo "  anchor, a fresh Qt Quick page of Fusion controls: $(printf '%s\n' "${page[@]}" | median_min_max) ms"
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
