#!/usr/bin/env bash
# What an idle orvo (Release build) costs while nothing changes: wake-ups a minute beside CPU ms a
# minute, on a private Xvfb with openbox, a tray and a notification server (dunst), and test
# applications with one window each (bench/desktop_session.sh) that all wait for a quit timeout of
# an hour. Each tray of ORVO_IDLE_TRAYS is measured in every run: tint2 (an XEmbed tray) and
# xfce4-panel (a status-notifier host: its systray plugin reads the icon's properties over the
# bus). orvo opens its popover at start-up; it is closed as a user closes it: Escape, or, when that
# leaves it open, a click on a test window. Each run starts a fresh desktop.
#
# Figures over ORVO_IDLE_SECONDS, from ORVO_IDLE_SETTLE seconds after the popover closed, in
# consecutive windows of ORVO_IDLE_WINDOW seconds, each reported (the goal holds in every window,
# not on average), over every thread of the process, those that start or end during a window
# included: `perf stat -p` counts the context switches (a thread that blocks and is woken again, plus the rare preemption)
# and the CPU time (task-clock) of each thread, its counters are inherited by threads made later,
# and a thread that ends adds its counts to its maker's. Beside them, for comparison, the
# voluntary switches of the threads alive at both ends (/proc/<pid>/task/*; a thread that ended
# took its count with it, and the line gives the thread counts at both ends) and utime + stime.
# The anchor, measured the same way in the same rounds and on a desktop set up alike:
# bench/floor/IdleTrayQtApp.cpp, a Qt Widgets program of the same build with one tray icon and no
# timer. The load average is printed with each line: time figures only compare within one run,
# counts of wake-ups do across runs.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_JOBS      build jobs (default: ninja's own choice)
#   ORVO_IDLE_WINDOWS    test applications with one window each (default: 20)
#   ORVO_IDLE_SECONDS    measured time per run (default: 180)
#   ORVO_IDLE_WINDOW     length of each reported window (default: 60)
#   ORVO_IDLE_SETTLE     time left after the popover closed before measuring (default: 45: longer
#                        than one 30 s listing refresh after the idle processes were added, so
#                        judging those new processes once is not counted as idle work)
#   ORVO_IDLE_RUNS       runs (default: 3)
#   ORVO_IDLE_TRAYS      the trays measured, in turn within each run (default: "tint2 xfce4-panel")
#   ORVO_IDLE_PROCESSES  process counts on the machine to measure at, interleaved within each run
#                        (default: "150 1200"; the /proc work of a refresh grows with the count).
#                        Idle processes are added up to each count; a machine already busier than
#                        a count is measured as it is, and the line says how many there were.
#   ORVO_IDLE_BASELINE   another build folder (say, of the commit before a change) whose orvo is
#                        measured in turn with this one's at each count of each run, so that both
#                        meet the same load; it is run as it is, never built
# A user's desktop has a sound server: one (pulseaudio) is started for the session when installed,
# so that orvo's audio monitor is connected rather than retrying.
set -euo pipefail
seconds="${ORVO_IDLE_SECONDS:-180}"
window_seconds="${ORVO_IDLE_WINDOW:-60}"
settle="${ORVO_IDLE_SETTLE:-45}"
runs="${ORVO_IDLE_RUNS:-3}"
counts="${ORVO_IDLE_PROCESSES:-150 1200}"
trays="${ORVO_IDLE_TRAYS:-tint2 xfce4-panel}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
# shellcheck disable=SC2119
desktop_require dunst xdotool perf $trays
desktop_build orvo
desktop_traps
desktop_floor_app IdleTrayQtApp

ticks="$(getconf CLK_TCK)"

# The programs measured: this build's orvo first, then the baseline's, if any, then the anchor.
declare -A programs=([this]="$build/app/orvo" [anchor]="$floor_app")
labels="this"
if [ -n "${ORVO_IDLE_BASELINE:-}" ]; then
  [ -x "$ORVO_IDLE_BASELINE/app/orvo" ] || { echo "$(basename "$0"): no $ORVO_IDLE_BASELINE/app/orvo" >&2; exit 1; }
  programs[baseline]="$ORVO_IDLE_BASELINE/app/orvo"
  labels="this baseline"
fi
labels="$labels anchor"

# One line a thread of process $1: its id and voluntary context switches.
voluntary_switches() {
  local task
  for task in /proc/"$1"/task/*; do
    awk -v t="${task##*/}" '/^voluntary_ctxt_switches:/ { print t, $2 }' "$task/status" 2>/dev/null || true
  done
}
# The growth from the lines in file $1 to those in file $2: a thread that began in between counts
# in full, one that ended is left out (its last figures are gone with it).
switch_growth() { awk 'NR == FNR { before[$1] = $2; next } { sum += $2 - before[$1] } END { print sum + 0 }' "$1" "$2"; }
thread_count() { find /proc/"$1"/task -mindepth 1 -maxdepth 1 2>/dev/null | wc -l; }

# The tray $1 and the notification server of a user's session, on the desktop just started.
start_panel() {
  dunst >/dev/null 2>&1 &
  desktop_pids+=("$!")
  desktop_start_tray "$1"
}

# Closes the popover orvo opened at start-up as a user would: Escape first, a click on a test
# window when it stays; sets closed_by.
close_popover() {
  desktop_check_orvo
  desktop_menu_is 1 || desktop_fail "orvo did not open its popover after start-up"
  xdotool key Escape
  closed_by="Escape"
  if ! desktop_menu_is 0; then
    local window
    window="$(xdotool search --name 'Idle app 1' | head -n1)"
    xdotool mousemove --window "$window" 20 20 click 1
    closed_by="a click elsewhere"
    desktop_menu_is 0 || desktop_fail "the popover stayed open after Escape and a click elsewhere"
  fi
}

declare -A wakes cpu windows_seen
for run in $(seq "$runs"); do
  for count in $counts; do
  for tray in $trays; do
  for label in $labels; do
  desktop_start
  start_panel "$tray"
  # Onboarding done, and a timeout far longer than the run: every application waits for it.
  desktop_write_settings '{"quitTimeout":3600}'
  desktop_start_windows "$windows"
  if command -v pulseaudio >/dev/null 2>&1; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --load=module-null-sink \
      --load=module-native-protocol-unix >/dev/null 2>&1 &
    desktop_pids+=("$!")
  fi
  closed_by="-"
  if [ "$label" = anchor ]; then
    "${programs[$label]}" >/dev/null 2>&1 &
    pid=$!
    desktop_pids+=("$pid")
  else
    desktop_start_orvo "${programs[$label]}"
    close_popover
    pid=$orvo_pid
  fi
  have="$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l)"
  for _ in $(seq $(( count > have ? count - have : 0 ))); do
    sleep 3600 &
    desktop_pids+=("$!")
  done
  desktop_sleep "$settle"
  kill -0 "$pid" 2>/dev/null || desktop_fail "$label ended before the measurement"
  threads_before="$(thread_count "$pid")"
  voluntary_switches "$pid" >"$desktop_work/switches.before"
  ticks_before="$(cpu_ticks "$pid")"
  desktop_perf_windows "$pid" "$seconds" "$window_seconds"
  kill -0 "$pid" 2>/dev/null || desktop_fail "$label ended during the measurement"
  voluntary_switches "$pid" >"$desktop_work/switches.after"
  ticks_after="$(cpu_ticks "$pid")"
  threads_after="$(thread_count "$pid")"
  live_per_minute="$(awk -v d="$(switch_growth "$desktop_work/switches.before" "$desktop_work/switches.after")" -v s="$seconds" \
    'BEGIN { printf "%.1f", d * 60 / s }')"
  tick_ms_per_minute="$(awk -v a="$ticks_after" -v b="$ticks_before" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) * 1000 / t * 60 / s }')"
  echo "run $run at ~$count processes with $tray, $label: $perf_switches wake-ups a minute over every thread," \
       "$perf_cpu_ms ms of CPU a minute; by ${window_seconds} s window $(sed 's/ / \/ /g' <<<"$perf_window_switches") wake-ups," \
       "$(sed 's/ / \/ /g' <<<"$perf_window_cpu_ms") ms a minute (voluntary switches of the threads alive at both ends $live_per_minute," \
       "utime + stime $tick_ms_per_minute ms); threads $threads_before -> $threads_after; popover closed by $closed_by;" \
       "$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes on the machine, load $(cut -d' ' -f1-3 /proc/loadavg)"
  wakes[$count,$tray,$label]+="$perf_switches "
  windows_seen[$count,$tray,$label]+="$perf_window_switches "
  cpu[$count,$tray,$label]+="$perf_cpu_ms "
  desktop_stop
  done
  done
  done
done

for count in $counts; do
  for tray in $trays; do
  for label in $labels; do
    echo "median over $runs runs at ~$count processes with $tray, $label (${programs[$label]}):" \
         "$(printf '%s\n' ${wakes[$count,$tray,$label]} | median_min_max) wake-ups a minute," \
         "$(printf '%s\n' ${cpu[$count,$tray,$label]} | median_min_max) ms of CPU a minute;" \
         "the busiest ${window_seconds} s window $(printf '%s\n' ${windows_seen[$count,$tray,$label]} | sort -g | tail -n1) wake-ups a minute"
  done
  done
done
