#!/usr/bin/env bash
# Memory of the whole orvo (Release build) across popover opens and closes, on a private Xvfb with
# openbox and test applications (bench/desktop_session.sh). The menu bar that opens at start-up is
# closed, and after ORVO_CYCLE_SETTLE seconds (longer than the half minute after which a closed
# popover lets go of its view) the figures are read: "before". Then the popover is opened and
# closed by `orvo orvo://ui/toggle` (External Control on) ORVO_CYCLES times, each open waited for
# until the window is mapped and each close until it is gone; the figures are read once the first
# cycle's view was let go and again after the last one's. Each line gives VmRSS, its anonymous
# part (RssAnon: heap and the like) and PSS (Pss of /proc/<pid>/smaps_rollup: shared pages
# divided among their sharers, so Qt's libraries count only in part).
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS    test applications (default: 20)
#   ORVO_CYCLES          opens and closes after the first (default: 50)
#   ORVO_CYCLE_SETTLE    seconds after a close before reading (default: 45)
set -euo pipefail
cycles="${ORVO_CYCLES:-50}"
settle="${ORVO_CYCLE_SETTLE:-45}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require base64
desktop_build orvo
desktop_traps

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
figures() {
  echo "VmRSS $(mib "$(resident_kib "$1")") MiB, RssAnon $(mib "$(awk '/^RssAnon:/ { print $2 }' "/proc/$1/status")") MiB," \
       "PSS $(mib "$(proportional_kib "$1")") MiB"
}
toggle_menu() {
  timeout 30 "$build/app/orvo" orvo://ui/toggle >/dev/null 2>&1 || desktop_fail "orvo orvo://ui/toggle failed"
}
cycle() {
  toggle_menu
  desktop_menu_is 1 || desktop_fail "orvo orvo://ui/toggle did not open the menu bar"
  toggle_menu
  desktop_menu_is 0 || desktop_fail "orvo orvo://ui/toggle did not close the menu bar"
}

desktop_start
printf -v settings '{"whitelist":[%s],"quitTimeout":3600,"enableExternalControl":true}' "$(desktop_test_app_ids)"
desktop_write_settings "$settings"
desktop_start_windows "$windows"
desktop_start_orvo
desktop_dismiss_menu
desktop_sleep "$settle"
echo "before the first open (${settle} s after the start-up menu closed): $(figures "$orvo_pid")"
cycle
desktop_sleep "$settle"
echo "${settle} s after the first open and close: $(figures "$orvo_pid")"
started="$EPOCHREALTIME"
for _ in $(seq "$cycles"); do cycle; done
took="$(awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')"
desktop_sleep "$settle"
desktop_check_orvo
echo "${settle} s after $cycles more (in $took s): $(figures "$orvo_pid"); load $(cut -d' ' -f1-3 /proc/loadavg)"
