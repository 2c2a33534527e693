#!/usr/bin/env bash
# What an idle orvo (Release build) costs while terminals run jobs: wake-ups a minute over every
# thread beside CPU ms a minute, with ORVO_IDLE_WINDOWS xterms each running a sleeping job that
# orvo keeps them for (their entries say TerminalEmulator), against the anchor: orvo with as many
# plain test applications (bench/desktop_session.sh), measured the same way in the same run. Each
# case gets a fresh desktop (Xvfb, openbox, tint2, dunst), a quit timeout of an hour and its popover
# closed as a user closes it; the cases take turns within each run, at each process count, so that
# they meet the same load. The run checks its workload: every terminal still runs its job at the end,
# and orvo said it keeps each one for it. The load average is printed with each line: time figures
# only compare within one run.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS    terminals, and plain applications for the anchor (default: 20)
#   ORVO_IDLE_SECONDS    measured time per case (default: 120)
#   ORVO_IDLE_WINDOW     length of each reported window (default: 60)
#   ORVO_IDLE_SETTLE     time after the popover closed before measuring (default: 45)
#   ORVO_IDLE_RUNS       runs (default: 1)
#   ORVO_IDLE_PROCESSES  process counts on the machine to measure at (default: "150 1200"); idle
#                        processes are added up to each count
#   ORVO_IDLE_BASELINE   another build folder (say, of the commit before a change) whose orvo is
#                        measured with the terminals too, in turn with this one's; it is never built
set -euo pipefail
seconds="${ORVO_IDLE_SECONDS:-120}"
window_seconds="${ORVO_IDLE_WINDOW:-60}"
settle="${ORVO_IDLE_SETTLE:-45}"
runs="${ORVO_IDLE_RUNS:-1}"
counts="${ORVO_IDLE_PROCESSES:-150 1200}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require dunst xdotool perf tint2 xterm
desktop_build orvo
desktop_traps
desktop_programs "${ORVO_IDLE_BASELINE:-}"
# The cases of a run: this build with terminals, the baseline's with terminals, the anchor.
cases="terminals"
if [ -n "${ORVO_IDLE_BASELINE:-}" ]; then cases="$cases baseline-terminals"; fi
cases="$cases anchor"

# $1 xterms, each with an entry of its own and an interactive bash that started a sleeping job.
start_terminals() {
  local i rc="$desktop_work/job-at-start"
  printf 'sleep 100000 &\n' >"$rc"
  for i in $(seq "$1"); do
    printf '[Desktop Entry]\nType=Application\nName=Idle Term %s\nExec=xterm\nStartupWMClass=IdleTerm%s\nCategories=System;TerminalEmulator;\n' \
      "$i" "$i" >"$XDG_DATA_HOME/applications/org.orvo.idle.Term$i.desktop"
    SHELL=/bin/bash xterm -class "IdleTerm$i" -title "Idle term $i" -e bash --rcfile "$rc" >/dev/null 2>&1 &
    desktop_pids+=("$!")
    terminal_pids[i]=$!
  done
  for i in $(seq "$1"); do
    local _
    for _ in $(seq 100); do
      xdotool search --class "IdleTerm$i" >/dev/null 2>&1 && terminal_runs_job "${terminal_pids[i]}" && break
      sleep 0.1
    done
    terminal_runs_job "${terminal_pids[i]}" || desktop_fail "terminal $i did not start its job"
  done
}

# Whether the xterm $1's shell runs its sleeping job, in the shell's session.
terminal_runs_job() {
  local shell
  shell="$(ps -o pid= --ppid "$1" 2>/dev/null | head -n1 | tr -d ' ')"
  [ -n "$shell" ] && ps -o comm=,sid= --ppid "$shell" 2>/dev/null | awk -v s="$shell" '$1 == "sleep" && $2 == s { found = 1 } END { exit !found }'
}

# Closes the popover orvo opened at start-up: Escape, or a click on the window named $1.
close_popover() {
  desktop_check_orvo
  desktop_menu_is 1 || desktop_fail "orvo did not open its popover after start-up"
  xdotool key Escape
  if ! desktop_menu_is 0; then
    xdotool mousemove --window "$(xdotool search --name "$1" | head -n1)" 20 20 click 1
    desktop_menu_is 0 || desktop_fail "the popover stayed open after Escape and a click elsewhere"
  fi
}

declare -A wakes cpu
declare -a terminal_pids
for run in $(seq "$runs"); do
  for count in $counts; do
    for case in $cases; do
      desktop_start
      dunst >/dev/null 2>&1 &
      desktop_pids+=("$!")
      desktop_start_tray tint2
      desktop_write_settings '{"quitTimeout":3600}'
      if [ "$case" = anchor ]; then
        desktop_start_windows "$windows"
        first_window="Idle app 1"
      else
        start_terminals "$windows"
        first_window="Idle term 1"
      fi
      program="${programs[this]}"
      if [ "$case" = baseline-terminals ]; then program="${programs[baseline]}"; fi
      desktop_start_orvo "$program"
      close_popover "$first_window"
      have="$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l)"
      for _ in $(seq $(( count > have ? count - have : 0 ))); do
        sleep 3600 &
        desktop_pids+=("$!")
      done
      desktop_sleep "$settle"
      desktop_check_orvo
      desktop_perf_windows "$orvo_pid" "$seconds" "$window_seconds"
      desktop_check_orvo
      if [ "$case" != anchor ]; then
        for i in $(seq "$windows"); do
          terminal_runs_job "${terminal_pids[i]}" || desktop_fail "terminal $i no longer runs its job"
          grep -q "protected app: Idle Term $i, reasons: .*Running a Job" "$desktop_work/orvo.err" \
            || desktop_fail "orvo never said it keeps terminal $i for its job"
        done
      fi
      echo "run $run at ~$count processes, $case: $perf_switches wake-ups a minute over every thread," \
           "$perf_cpu_ms ms of CPU a minute; by ${window_seconds} s window $(sed 's/ / \/ /g' <<<"$perf_window_switches") wake-ups," \
           "$(sed 's/ / \/ /g' <<<"$perf_window_cpu_ms") ms a minute;" \
           "$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes on the machine, load $(cut -d' ' -f1-3 /proc/loadavg)"
      wakes[$count,$case]+="$perf_switches "
      cpu[$count,$case]+="$perf_cpu_ms "
      desktop_stop
    done
  done
done

for count in $counts; do
  for case in $cases; do
    echo "median over $runs runs at ~$count processes, $case: $(printf '%s\n' ${wakes[$count,$case]} | median_min_max) wake-ups a minute," \
         "$(printf '%s\n' ${cpu[$count,$case]} | median_min_max) ms of CPU a minute"
  done
done
