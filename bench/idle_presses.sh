#!/usr/bin/env bash
# What the user's work in other windows costs an idle orvo (Release build) whose popover is closed:
# wake-ups a minute over every thread beside CPU ms a minute, while the user presses keys or a
# mouse button in another application's window, ORVO_PRESSES_PER_MINUTE presses a minute (each a
# press and its release). Three kinds of press are measured in turn: a click, a letter, and Shift
# held for a letter (a modifier changes the keyboard's state as a click changes the buttons'), which
# should cost what the letter alone costs. The anchor is the same orvo, in the same run, over as
# long a time with no press at all; the phases take turns in each run, and their order alternates
# from run to run, so that all meet the same load.
#
# A third kind is a click on the desktop itself, where no window is.
#
# The workload is checked: every press is typed through XTEST into a test window that reports
# each key and button the X server delivered to it (a desktop click: with no window under the
# pointer, and none of them reaching that window), and a run whose window did not get every press
# sent, or during which the popover opened, fails. The desktop is bench/desktop_session.sh's:
# Xvfb with openbox, tint2 as the tray, test applications with one window each that wait for a
# quit timeout of an hour. Figures as in bench/idle_cpu.sh: perf's context switches and task clock
# of every thread, those that start or end during the phase included.
#   ORVO_BENCH_BUILD         build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS        test applications with one window each (default: 20)
#   ORVO_PRESSES_PER_MINUTE  presses a minute while pressing (default: 60)
#   ORVO_PRESSES_SECONDS     length of each phase (default: 60)
#   ORVO_PRESSES_SETTLE      time left after the popover closed before measuring (default: 45,
#                            past the first 30 s listing refresh)
#   ORVO_PRESSES_RUNS        runs (default: 3)
#   ORVO_PRESSES_PHASES      the phases measured (default: "none desktop-click click key shift-key")
#   ORVO_PRESSES_BASELINE    another build folder (say, of the commit before a change) whose orvo
#                            is measured in turn with this one's in each run; run as it is, never built
set -euo pipefail
per_minute="${ORVO_PRESSES_PER_MINUTE:-60}"
seconds="${ORVO_PRESSES_SECONDS:-60}"
settle="${ORVO_PRESSES_SETTLE:-45}"
runs="${ORVO_PRESSES_RUNS:-3}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
# shellcheck disable=SC2119
desktop_require tint2 xdotool perf
desktop_build orvo
desktop_traps
desktop_programs "${ORVO_PRESSES_BASELINE:-}"

presses=$(( seconds * per_minute / 60 ))
[ "$presses" -ge 1 ] || { echo "$(basename "$0"): no press fits in $seconds s at $per_minute a minute" >&2; exit 1; }
interval="$(awk -v p="$per_minute" 'BEGIN { printf "%.3f", 60 / p }')"
phases="${ORVO_PRESSES_PHASES:-none desktop-click click key shift-key}"
# Where the desktop shows: below the test windows, which the window manager places from the top.
desktop_spot="800 900"

# Lines of the target window's report that start with $1 ("button" or "key").
reported() { grep -c "^$1 " "$desktop_work/target.out" || true; }

# Sends $presses presses of kind $1 into the target window, one every $interval s, in the
# background; presser_pid is its process.
start_pressing() {
  (
    for _ in $(seq "$presses"); do
      case "$1" in
        click | desktop-click) xdotool click 1 ;;
        key) xdotool key k ;;
        shift-key) xdotool key shift+k ;;
      esac
      sleep "$interval"
    done
  ) >/dev/null 2>&1 &
  presser_pid=$!
  desktop_pids+=("$presser_pid")
}

declare -A wakes cpu
for run in $(seq "$runs"); do
  for label in $labels; do
    desktop_start
    desktop_start_tray tint2
    desktop_write_settings '{"quitTimeout":3600}'
    desktop_start_windows "$windows"
    # The window the user works in: it reports every key and button it gets.
    "$window_app" --title "Press target" --print-keys --print-buttons >"$desktop_work/target.out" 2>&1 &
    desktop_pids+=("$!")
    desktop_wait_for_text "$desktop_work/target.out" ready 100 || desktop_fail "the press target was not mapped"
    desktop_start_orvo "${programs[$label]}"
    desktop_dismiss_menu
    pid=$orvo_pid
    # The pointer rests on the target, which has the keyboard: each press lands there.
    target="$(xdotool search --name '^Press target$' | head -n1)"
    xdotool mousemove --window "$target" 40 40 click 1
    desktop_wait_for_text "$desktop_work/target.out" '^button 1' 50 || desktop_fail "the press target got no click"
    desktop_sleep "$settle"
    order="$phases"
    if (( run % 2 == 0 )); then order="$(tr ' ' '\n' <<<"$phases" | tac | paste -sd' ')"; fi
    line="run $run, $label:"
    for phase in $order; do
      desktop_check_orvo
      buttons_before="$(reported button)"
      keys_before="$(reported key)"
      if [ "$phase" = desktop-click ]; then
        # shellcheck disable=SC2086
        xdotool mousemove --sync $desktop_spot
        under="$(xdotool getmouselocation --shell | sed -n 's/^WINDOW=//p')"
        [ "$(printf '0x%x' "$under")" = "$(xwininfo -root | awk '/Window id:/ { print $4 }')" ] \
          || desktop_fail "a window lies under the desktop spot ($desktop_spot)"
      fi
      [ "$phase" = none ] || start_pressing "$phase"
      desktop_perf_count "$pid" "$seconds"
      if [ "$phase" != none ]; then
        wait "$presser_pid" || desktop_fail "xdotool failed to send the presses"
      fi
      desktop_menu_shown && desktop_fail "the popover opened during the $phase phase"
      [ "$phase" != desktop-click ] || xdotool mousemove --sync --window "$target" 40 40
      buttons=$(( $(reported button) - buttons_before ))
      keys=$(( $(reported key) - keys_before ))
      case "$phase" in
        none | desktop-click) expected_buttons=0 expected_keys=0 ;;
        click) expected_buttons=$presses expected_keys=0 ;;
        key) expected_buttons=0 expected_keys=$presses ;;
        shift-key) expected_buttons=0 expected_keys=$(( 2 * presses )) ;; # Shift, then K
      esac
      if [ "$buttons" != "$expected_buttons" ] || [ "$keys" != "$expected_keys" ]; then
        desktop_fail "the $phase phase delivered $buttons clicks and $keys keys to the target, not $expected_buttons and $expected_keys"
      fi
      line="$line $phase: $perf_switches wake-ups, $perf_cpu_ms ms a minute;"
      wakes[$phase,$label]+="$perf_switches "
      cpu[$phase,$label]+="$perf_cpu_ms "
    done
    echo "$line $presses presses each in $seconds s; load $(cut -d' ' -f1-3 /proc/loadavg)"
    desktop_stop
  done
done

for label in $labels; do
  for phase in $phases; do
    echo "median over $runs runs, $label (${programs[$label]}), presses: $phase:" \
         "$(printf '%s\n' ${wakes[$phase,$label]} | median_min_max) wake-ups a minute," \
         "$(printf '%s\n' ${cpu[$phase,$label]} | median_min_max) ms of CPU a minute"
  done
done
