#!/usr/bin/env bash
# What an idle orvo (Release build) costs with terminals open: wake-ups a minute over every thread
# beside CPU ms a minute, with ORVO_IDLE_WINDOWS xterms (their entries say TerminalEmulator), against
# the anchor: orvo with as many plain test applications (bench/desktop_session.sh), measured the same
# way in the same run. The cases:
#   prompt    each xterm's bash waits at its prompt: no job, quit as any application
#   writing   each xterm runs a job that writes to it every second, half of them a loop of `date`
#             the shell runs itself, half `top`; orvo keeps them for their jobs
#   sleeping  each xterm's bash started a job in the background that sleeps; kept for it
#   anchor    plain applications
# Each case is measured with the popover closed (as a user closes it) and left open, on a fresh
# desktop (Xvfb, openbox, tint2, dunst) with a quit timeout of an hour, at each process count; the
# cases take turns within each run, so that they meet the same load. The run checks its workload:
# the terminals still run their jobs (or wait at their prompts) at the end, orvo said it keeps each
# terminal that runs one for it and no other, and an open popover stayed open. The load average is
# printed with each line: time figures only compare within one run.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS    terminals, and plain applications for the anchor (default: 10)
#   ORVO_IDLE_CASES      the cases measured (default: "prompt writing anchor")
#   ORVO_IDLE_POPOVER    the popover's states measured (default: "closed open")
#   ORVO_IDLE_SECONDS    measured time per case (default: 120)
#   ORVO_IDLE_WINDOW     length of each reported window (default: 60)
#   ORVO_IDLE_SETTLE     time after the processes were added before measuring (default: 45)
#   ORVO_IDLE_RUNS       runs (default: 1)
#   ORVO_IDLE_PROCESSES  process counts on the machine to measure at (default: "200 1200"); idle
#                        processes are added up to each count
#   ORVO_IDLE_BASELINE   another build folder (say, of the commit before a change) whose orvo is
#                        measured with the terminals too, in turn with this one's; it is never built
set -euo pipefail
seconds="${ORVO_IDLE_SECONDS:-120}"
window_seconds="${ORVO_IDLE_WINDOW:-60}"
settle="${ORVO_IDLE_SETTLE:-45}"
runs="${ORVO_IDLE_RUNS:-1}"
counts="${ORVO_IDLE_PROCESSES:-200 1200}"
cases="${ORVO_IDLE_CASES:-prompt writing anchor}"
popovers="${ORVO_IDLE_POPOVER:-closed open}"
ORVO_IDLE_WINDOWS="${ORVO_IDLE_WINDOWS:-10}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require dunst xdotool perf tint2 xterm top
desktop_build orvo
desktop_traps
desktop_programs "${ORVO_IDLE_BASELINE:-}"

# $1 xterms of case $2, each with an entry of its own and an interactive bash that starts its work
# from its start-up file, as if typed at its prompt.
start_terminals() {
  local i rc
  for i in $(seq "$1"); do
    rc="$desktop_work/rc-$i"
    case "$2" in
      prompt) : >"$rc" ;;
      sleeping) printf 'sleep 100000 &\n' >"$rc" ;;
      writing)
        if [ $((i % 2)) = 1 ]; then printf 'while :; do date; sleep 1; done\n' >"$rc"; else printf 'top -d 1\n' >"$rc"; fi ;;
    esac
    printf '[Desktop Entry]\nType=Application\nName=Idle Term %s\nExec=xterm\nStartupWMClass=IdleTerm%s\nCategories=System;TerminalEmulator;\n' \
      "$i" "$i" >"$XDG_DATA_HOME/applications/org.orvo.idle.Term$i.desktop"
    SHELL=/bin/bash xterm -class "IdleTerm$i" -title "Idle term $i" -e bash --rcfile "$rc" >/dev/null 2>&1 &
    desktop_pids+=("$!")
    terminal_pids[i]=$!
  done
  # A loaded machine may take a while to start them all: up to a minute each.
  for i in $(seq "$1"); do
    local _
    for _ in $(seq 600); do
      xdotool search --class "IdleTerm$i" >/dev/null 2>&1 && terminal_does "${terminal_pids[i]}" "$2" && break
      sleep 0.1
    done
    terminal_does "${terminal_pids[i]}" "$2" ||
      desktop_fail "terminal $i did not start its $2 work: $(ps -o pid=,sess=,stat=,comm= --ppid "${terminal_pids[i]}" 2>&1 | tr '\n' ' ')/ $(ps -o pid=,ppid=,sess=,stat=,comm= -p "${terminal_pids[i]}" 2>&1)"
  done
}

# Whether the xterm $1's shell does what case $2 has it do: nothing in its session but itself
# (prompt), a sleeping job (sleeping), `sleep` or `date` of its loop, or `top` (writing).
terminal_does() {
  local shell members
  shell="$(ps -o pid= --ppid "$1" 2>/dev/null | head -n1 | tr -d ' ')"
  [ -n "$shell" ] || return 1
  members="$(ps -o comm= -s "$shell" 2>/dev/null | grep -vx bash || true)"
  case "$2" in
    prompt) [ -z "$members" ] ;;
    sleeping) grep -qx sleep <<<"$members" ;;
    writing) grep -qxE 'sleep|date|top' <<<"$members" ;;
  esac
}

# The same, given a moment: the loop of `date` is between its commands now and then.
terminal_still_does() {
  local _
  for _ in $(seq 10); do
    terminal_does "$1" "$2" && return 0
    sleep 0.1
  done
  return 1
}

# Closes the popover orvo opened at start-up: Escape, or a click on the window named $1.
close_popover() {
  desktop_check_orvo
  desktop_menu_is 1 || desktop_fail "orvo did not open its popover after start-up"
  # A key or click that xdotool fails to send is made again, or said below.
  xdotool key Escape || true
  if ! desktop_menu_is 0; then
    xdotool mousemove --window "$(xdotool search --name "$1" | head -n1)" 20 20 click 1 || true
    desktop_menu_is 0 || desktop_fail "the popover stayed open after Escape and a click elsewhere"
  fi
}

# Fails unless orvo's log says it keeps terminal $1 for a job ($2 = 1) or never says so ($2 = 0).
check_kept() {
  if grep -q "protected app: Idle Term $1, reasons: .*Running a Job" "$desktop_work/orvo.err"; then
    [ "$2" = 1 ] || desktop_fail "orvo said it keeps terminal $1, which waits at its prompt, for a job"
  else
    [ "$2" = 0 ] || desktop_fail "orvo never said it keeps terminal $1 for its job"
  fi
}

# The measurements of a run: case, popover, label, and the program each is measured with.
measurements=()
for case in $cases; do
  if [ "$case" = anchor ]; then
    measurements+=("anchor:this")
  else
    for label in $labels; do measurements+=("$case:$label"); done
  fi
done

declare -A wakes cpu
declare -a terminal_pids
for run in $(seq "$runs"); do
  for count in $counts; do
    for popover in $popovers; do
      for measurement in "${measurements[@]}"; do
        case="${measurement%%:*}"
        label="${measurement#*:}"
        desktop_start
        dunst >/dev/null 2>&1 &
        desktop_pids+=("$!")
        desktop_start_tray tint2
        desktop_write_settings '{"quitTimeout":3600}'
        if [ "$case" = anchor ]; then
          desktop_start_windows "$windows"
          first_window="Idle app 1"
        else
          start_terminals "$windows" "$case"
          first_window="Idle term 1"
        fi
        desktop_start_orvo "${programs[$label]}"
        if [ "$popover" = closed ]; then
          close_popover "$first_window"
        else
          desktop_menu_is 1 || desktop_fail "orvo did not open its popover after start-up"
        fi
        have="$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l)"
        for _ in $(seq $(( count > have ? count - have : 0 ))); do
          sleep 3600 &
          desktop_pids+=("$!")
        done
        desktop_sleep "$settle"
        desktop_check_orvo
        desktop_perf_windows "$orvo_pid" "$seconds" "$window_seconds"
        desktop_check_orvo
        if [ "$popover" = open ] && ! desktop_menu_shown; then desktop_fail "the popover closed during the measurement"; fi
        if [ "$case" != anchor ]; then
          for i in $(seq "$windows"); do
            terminal_still_does "${terminal_pids[i]}" "$case" || desktop_fail "terminal $i no longer does its $case work"
            check_kept "$i" "$([ "$case" = prompt ] && echo 0 || echo 1)"
          done
        fi
        echo "run $run at ~$count processes, popover $popover, $case ($label): $perf_switches wake-ups a minute over every thread," \
             "$perf_cpu_ms ms of CPU a minute; by ${window_seconds} s window $(sed 's/ / \/ /g' <<<"$perf_window_switches") wake-ups," \
             "$(sed 's/ / \/ /g' <<<"$perf_window_cpu_ms") ms a minute;" \
             "$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes on the machine, load $(cut -d' ' -f1-3 /proc/loadavg)"
        wakes[$count,$popover,$measurement]+="$perf_switches "
        cpu[$count,$popover,$measurement]+="$perf_cpu_ms "
        desktop_stop
      done
    done
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for count in $counts; do
  for popover in $popovers; do
    for measurement in "${measurements[@]}"; do
      line="median over $runs runs at ~$count processes, popover $popover, ${measurement/:/ (}): $(printf '%s\n' ${wakes[$count,$popover,$measurement]} | median_min_max) wake-ups a minute,"
      line+=" $(printf '%s\n' ${cpu[$count,$popover,$measurement]} | median_min_max) ms of CPU a minute"
      if [ -n "${cpu[$count,$popover,anchor:this]:-}" ] && [ "$measurement" != anchor:this ]; then
        line+="; $(awk -v a="$(printf '%s\n' ${cpu[$count,$popover,$measurement]} | median)" -v b="$(printf '%s\n' ${cpu[$count,$popover,anchor:this]} | median)" \
          'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }') times the anchor's CPU"
      fi
      echo "$line"
    done
  done
done
