#!/usr/bin/env bash
# The popover left open: CPU and wake-ups a minute of the whole orvo (Release build) while its
# popover stays on screen with ORVO_IDLE_WINDOWS test applications (default 20) counting down, on a
# private Xvfb with openbox and a tray (tint2; bench/desktop_session.sh). orvo opens its popover at
# start-up; nothing takes the focus from it, so it stays open as a user leaves it. What runs then
# is what a user's open popover costs: the rows' countdowns, the auto-quit engine's passes at the
# watching cadence, the process monitor's refresh every 3 s and the icons of the rows.
#
# Each application's idle clock starts when orvo first sees it; with ORVO_OPEN_TIMEOUT seconds of
# quit timeout (default 900, the default timeout) the rows count down their arcs through the
# minute. With ORVO_OPEN_TIMEOUT=80 they reach their last 15 s within it and count the seconds
# (they are quit at its end: the measured minute ends before).
#
# Figures over ORVO_OPEN_SECONDS (default 60) from ORVO_OPEN_SETTLE seconds (default 8) after the
# popover was mapped, over every thread of the process, those made or ended meanwhile included
# (`perf stat -p`: context switches and task-clock, each a minute). No other program does this, so
# there is no anchor: ORVO_OPEN_BASELINE names another build folder (say, of the commit before a
# change) whose orvo is measured in turn with this one's in every run, on a desktop of its own.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_OPEN_RUNS       runs (default: 3)
set -euo pipefail
seconds="${ORVO_OPEN_SECONDS:-60}"
settle="${ORVO_OPEN_SETTLE:-8}"
runs="${ORVO_OPEN_RUNS:-3}"
timeout="${ORVO_OPEN_TIMEOUT:-900}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require tint2 perf
desktop_build orvo
desktop_traps

desktop_programs "${ORVO_OPEN_BASELINE:-}"

echo "== the popover left open with $windows applications counting down a ${timeout} s timeout, tint2, ${seconds} s from ${settle} s after it was mapped"
declare -A wakes cpu
for run in $(seq "$runs"); do
  # The order turns each run, so that a change in the machine's load falls on both alike.
  order="$labels"
  if [ $((run % 2)) = 0 ]; then order="$(tr ' ' '\n' <<<"$labels" | tac | paste -sd' ')"; fi
  for label in $order; do
    desktop_start
    desktop_start_tray tint2
    desktop_write_settings "{\"quitTimeout\":$timeout}"
    desktop_start_windows "$windows"
    desktop_start_orvo "${programs[$label]}"
    first_full_listing
    desktop_menu_is 1 || desktop_fail "orvo did not open its popover after start-up"
    desktop_sleep "$settle"
    desktop_menu_is 1 || desktop_fail "the popover closed by itself"
    desktop_perf_count "$orvo_pid" "$seconds"
    desktop_check_orvo
    desktop_menu_shown || desktop_fail "the popover closed during the measurement"
    echo "run $run, $label: $perf_switches wake-ups a minute over every thread, $perf_cpu_ms ms of CPU a minute; load $(cut -d' ' -f1-3 /proc/loadavg)"
    wakes[$label]+="$perf_switches "
    cpu[$label]+="$perf_cpu_ms "
    desktop_stop
  done
done
for label in $labels; do
  echo "median over $runs runs, $label (${programs[$label]}): $(printf '%s\n' ${wakes[$label]} | median_min_max) wake-ups a minute," \
       "$(printf '%s\n' ${cpu[$label]} | median_min_max) ms of CPU a minute"
done
