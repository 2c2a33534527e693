#!/usr/bin/env bash
# Start-up of the whole orvo (Release build) against a tray application of the same build, on one
# private Xvfb desktop with openbox, a tray (tint2) and test applications with one window each
# (bench/desktop_session.sh), every one of them whitelisted. The two are run in turn, the order
# swapped every round, so a change of the machine's load falls on both alike.
#
# orvo: from the launch to the first listing that holds every test application (its log line
# "[listing] N running applications: ...", stamped with the wall clock), then it is ended; the next
# orvo starts as a returning user with the same settings. Anchor: bench/floor/FirstTurnTrayApp.cpp,
# a Qt Widgets application that shows its icon in the tray, from the launch to its line on the
# first turn of its event loop. Prints each pair, the medians, their ratio and the load.
#
#   ORVO_BENCH_BUILD       build folder (default: build/bench)
#   ORVO_BENCH_JOBS        build jobs (default: ninja's own choice)
#   ORVO_IDLE_WINDOWS      test applications (default: 20)
#   ORVO_STARTUP_RUNS      runs of each (default: 21)
#   ORVO_BENCH_BEFORE      another build folder whose orvo runs in the same turns, unbuilt (an
#                          earlier version, for a before-and-after figure of one run)
set -euo pipefail
runs="${ORVO_STARTUP_RUNS:-21}"
before="${ORVO_BENCH_BEFORE:-}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require base64 tint2
desktop_build orvo
desktop_traps

desktop_floor_app FirstTurnTrayApp

export TZ=UTC
export QT_MESSAGE_PATTERN='%{time yyyy-MM-dd HH:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}'

settings_json() { printf '{"whitelist":[%s],"quitTimeout":3600}' "$(desktop_test_app_ids)"; }

ms_since() { awk -v a="$(date -u -d "$1" +%s.%N)" -v b="$2" 'BEGIN { printf "%.0f", (a - b) * 1000 }'; }

# $1: the program, $2: the array its times go to.
run_program() {
  local -n times="$2"
  desktop_start_orvo "$1"
  first_full_listing
  times+=("$listing_ms")
  kill "$orvo_pid"
  wait "$orvo_pid" 2>/dev/null || true
  orvo_pid=""
}
run_orvo() { run_program "$build/app/orvo" orvo_ms; }
run_before() { [ -z "$before" ] || run_program "$before/app/orvo" before_ms; }

run_floor() {
  local started="$EPOCHREALTIME" stamp
  "$floor_app" 2>"$desktop_work/floor.err" >/dev/null
  stamp="$(awk '/event loop running/ { print $1 " " $2; exit }' "$desktop_work/floor.err")"
  [ -n "$stamp" ] || desktop_fail "the anchor application logged nothing"
  grep -q 'tray found, icon shown' "$desktop_work/floor.err" || desktop_fail "the anchor showed no tray icon: $(cat "$desktop_work/floor.err")"
  floor_ms+=("$(ms_since "$stamp" "$started")")
}

orvo_ms=()
floor_ms=()
before_ms=()
desktop_start
# A tray, so that the anchor's icon and orvo's are both embedded as on a desktop with a panel.
tint2 >/dev/null 2>&1 &
desktop_pids+=("$!")
for _ in $(seq 100); do
  "$floor_app" 2>&1 >/dev/null | grep -q 'tray found' && break
  sleep 0.1
done
desktop_write_settings "$(settings_json)"
desktop_start_windows "$windows"
# One of each first, not counted: the page cache and the font cache are warm for both from here on.
run_orvo
run_before
run_floor
orvo_ms=()
floor_ms=()
before_ms=()
echo "== start-up: orvo to its first full listing ($windows test applications) against a tray application to its first event-loop turn"
for run in $(seq "$runs"); do
  if [ $((run % 2)) -eq 1 ]; then run_orvo; run_before; run_floor; else run_floor; run_before; run_orvo; fi
  echo "run $run: orvo ${orvo_ms[-1]} ms,${before:+ before ${before_ms[-1]} ms,} tray app ${floor_ms[-1]} ms; load $(cut -d' ' -f1-3 /proc/loadavg)"
done
orvo_median="$(printf '%s\n' "${orvo_ms[@]}" | median)"
floor_median="$(printf '%s\n' "${floor_ms[@]}" | median)"
echo "orvo: median $(printf '%s\n' "${orvo_ms[@]}" | median_min_max) ms"
echo "tray app: median $(printf '%s\n' "${floor_ms[@]}" | median_min_max) ms"
if [ -n "$before" ]; then
  before_median="$(printf '%s\n' "${before_ms[@]}" | median)"
  echo "before ($before): median $(printf '%s\n' "${before_ms[@]}" | median_min_max) ms; ratio of the medians $(awk -v a="$before_median" -v b="$floor_median" 'BEGIN { printf "%.2f", a / b }')"
fi
echo "ratio of the medians: $(awk -v a="$orvo_median" -v b="$floor_median" 'BEGIN { printf "%.2f", a / b }'); load $(cut -d' ' -f1-3 /proc/loadavg)"
