#!/usr/bin/env bash
# Memory of the whole orvo (Release build) across popover opens and closes, on a private Xvfb with
# openbox, a tray (ORVO_BENCH_TRAY, default tint2; the popover opens under the icon there) and test
# applications (bench/desktop_session.sh). The figures are read first as soon as orvo says it runs,
# before its start-up popover has opened ("at start-up", when it has not opened yet). The menu bar
# that opens at start-up is closed, and after ORVO_CYCLE_SETTLE seconds (longer than the half
# minute after which a closed popover lets go of its view) the figures are read: "before". Then the popover is opened and
# closed by `orvo orvo://ui/toggle` (External Control on) ORVO_CYCLES times, each open waited for
# until the window is mapped and each close until it is gone; the figures are read once the first
# cycle's view was let go and again after the last one's. Each line gives the private memory
# (Anonymous of /proc/<pid>/smaps_rollup: the heap, thread stacks and the pages of libraries written
# at load, none of it shared with another program), VmRSS and PSS (shared pages divided among
# their sharers, so Qt's libraries count only in part). The first cycle's line also gives the
# milliseconds from its show request to the first frame, as orvo logs them (the view built again),
# and the minor and major page faults of that open and close; the cycles' line gives the median
# show-to-first-frame of their opens, each of which finds the view kept. The goal is private memory
# of at most 10 MiB 45 s after a close and no growth over the cycles; the last line of a round
# says whether both held.
# The anchor, on the same desktop and read at the same moments: bench/floor/IdleTrayQtApp.cpp, a
# Qt Widgets program of the same build with one tray icon.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS    test applications (default: 20)
#   ORVO_CYCLES          opens and closes after the first (default: 50)
#   ORVO_CYCLE_SETTLE    seconds after a close before reading (default: 45)
#   ORVO_CYCLE_RUNS      rounds (default: 1)
#   ORVO_CYCLE_BASELINE  another build folder (say, of the commit before a change) whose orvo is
#                        measured in turn with this one's in each round, each on a desktop of its
#                        own; it is run as it is, never built
#   ORVO_CYCLE_SMAPS     a folder: each reading also keeps /proc/<pid>/smaps there (before, first,
#                        cycles, with the round and program in the name), to see which mappings
#                        hold the resident pages
set -euo pipefail
cycles="${ORVO_CYCLES:-50}"
settle="${ORVO_CYCLE_SETTLE:-45}"
runs="${ORVO_CYCLE_RUNS:-1}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require base64 xdotool "${ORVO_BENCH_TRAY:-tint2}"
desktop_build orvo
desktop_traps
desktop_floor_app IdleTrayQtApp
tray="${ORVO_BENCH_TRAY:-tint2}"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
anonymous_kib() { awk '/^Anonymous:/ { print $2 }' "/proc/$1/smaps_rollup"; }
figures() {
  if [ -n "${ORVO_CYCLE_SMAPS:-}" ]; then mkdir -p "$ORVO_CYCLE_SMAPS" && cat "/proc/$1/smaps" >"$ORVO_CYCLE_SMAPS/$round-$label-$2"; fi
  echo "private $(mib "$(anonymous_kib "$1")") MiB (anchor $(mib "$(anonymous_kib "$anchor_pid")")), VmRSS $(mib "$(resident_kib "$1")") MiB" \
       "(anchor $(mib "$(resident_kib "$anchor_pid")")), PSS $(mib "$(proportional_kib "$1")") MiB (anchor $(mib "$(proportional_kib "$anchor_pid")"))"
}
# The control library's files mapped into process $1 (its templates, its styles and their QML
# plugins), or "none": a popover drawn from Qt Quick's own items loads none of them.
control_libraries() {
  local found
  found="$(grep -oE 'libQt6QuickTemplates2[^ ]*|libQt6QuickControls2[^ ]*|libqtquick(templates2|controls2)[a-z]*plugin\.so' "/proc/$1/maps" | sort -u | tr '\n' ' ')"
  echo "${found:-none}"
}
# Minor and major page faults of process $1 so far, or since the figures $2 it gave before.
page_faults() {
  awk -v before="${2:-0 0}" '{ sub(/^.*\) /, ""); split(before, b, " "); print $8 - b[1], $10 - b[2] }' "/proc/$1/stat"
}
toggle_menu() {
  timeout 30 "$program" orvo://ui/toggle >/dev/null 2>&1 || desktop_fail "orvo orvo://ui/toggle failed"
}
cycle() {
  toggle_menu
  desktop_menu_is 1 || desktop_fail "orvo orvo://ui/toggle did not open the menu bar"
  toggle_menu
  desktop_menu_is 0 || desktop_fail "orvo orvo://ui/toggle did not close the menu bar"
}

desktop_programs "${ORVO_CYCLE_BASELINE:-}"

measure() {
  desktop_start
  printf -v settings '{"whitelist":[%s],"quitTimeout":3600,"enableExternalControl":true}' "$(desktop_test_app_ids)"
  desktop_write_settings "$settings"
  desktop_start_tray "$tray"
  desktop_start_windows "$windows"
  "$floor_app" >/dev/null 2>&1 &
  anchor_pid=$!
  desktop_pids+=("$anchor_pid")
  desktop_start_orvo "$program"
  if desktop_menu_shown; then
    echo "at start-up: the start-up popover had already opened"
  else
    echo "at start-up, before the start-up popover opened: $(figures "$orvo_pid" start)"
  fi
  desktop_dismiss_menu
  desktop_sleep "$settle"
  echo "before the first open (${settle} s after the start-up menu closed): $(figures "$orvo_pid" before)"
  local faults
  faults="$(page_faults "$orvo_pid")"
  cycle
  faults="$(page_faults "$orvo_pid" "$faults")"
  desktop_sleep "$settle"
  # That open built the view again (the start-up one was let go): how long its first frame took.
  local reopened
  reopened="$(grep '\[menubar\] first frame after' "$desktop_work/orvo.err" | tail -n1 | sed -E 's/.*first frame after ([0-9.]+) ms.*/\1/')"
  echo "${settle} s after the first open and close: $(figures "$orvo_pid" first); that open's first frame after ${reopened:-?} ms, its page faults (minor, major) $faults"
  echo "control library mapped after the first open and close: $(control_libraries "$orvo_pid")"
  local first_anon
  first_anon="$(anonymous_kib "$orvo_pid")"
  local started="$EPOCHREALTIME" took opened kept
  opened="$(grep -c '\[menubar\] first frame after' "$desktop_work/orvo.err")"
  for _ in $(seq "$cycles"); do cycle; done
  took="$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
  kept="$(grep '\[menubar\] first frame after' "$desktop_work/orvo.err" | tail -n +"$(( opened + 1 ))" | grep 'kept view' \
    | sed -E 's/.*first frame after ([0-9.]+) ms.*/\1/' | median_min_max)"
  desktop_sleep "$settle"
  desktop_check_orvo
  local last_anon grown
  last_anon="$(anonymous_kib "$orvo_pid")"
  grown="$(( last_anon - first_anon ))"
  echo "${settle} s after $cycles more (in $took s; their opens, the view kept: first frame after $kept ms):" \
       "$(figures "$orvo_pid" cycles); private memory grew by $(mib "$grown") MiB over the cycles; load $(cut -d' ' -f1-3 /proc/loadavg)"
  # Growth within a page or two a cycle's worth of noise is none.
  echo "goal (private at most 10 MiB 45 s after a close, no growth): $(mib "$first_anon") MiB after the first cycle, $(mib "$last_anon") MiB after" \
       "the last, grew $(mib "$grown") MiB: $(awk -v a="$first_anon" -v b="$last_anon" -v g="$grown" \
       'BEGIN { print (a <= 10240 && b <= 10240 && g <= 256) ? "met" : "not met" }')"
  desktop_stop
}

for round in $(seq "$runs"); do
  for label in $labels; do
    program="${programs[$label]}"
    echo "round $round, $label ($program):"
    measure
  done
done
