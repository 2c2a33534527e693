#!/usr/bin/env bash
# Start-up and idle cost of the whole orvo (Release build) on a private Xvfb with openbox and test
# applications with one window each (bench/desktop_session.sh), every one of them whitelisted:
# nothing to quit. Each run starts a fresh desktop and a fresh orvo.
#
# Start-up: from the launch to the first listing that holds every test application. orvo logs
# "[listing] N running applications: ..." (com.brumix.Orvo.AppState) each time the set of listed
# applications changes; Qt's message pattern stamps the line with the wall clock.
#
# Every desktop has a tray, as a user's has: ORVO_BENCH_TRAY (default tint2; xfce4-panel is a
# status-notifier host). orvo opens its menu bar 0.8 s after start-up, on every launch: the
# popover under its tray icon.
#
# Idle: the menu bar closed by a click elsewhere (a test window activated); from ORVO_IDLE_SETTLE
# seconds after the launch, for ORVO_IDLE_SECONDS: resident memory (VmRSS, and of it RssAnon, the
# part that is no mapped file such as a shared library; beside it PSS, shared pages divided among
# their sharers) at both ends; wakeups a minute counted two
# ways: the growth of the threads' run count (/proc/<pid>/task/*/schedstat, third field: how often
# a thread was put on a CPU; beside it their voluntary + involuntary context switches, which here
# are the same), and the 50 ms steps in which any thread ran (desktop_wake_steps: a timer event
# that waits for the X server several times counts once); CPU ms a minute of run time; and the
# engine's passes (the debug lines "auto-quit pass" of com.brumix.Orvo.AutoQuit). Threads that end
# during the window take their counts with them. The floor beside it: bench/floor/IdleQtApp.cpp, a
# Qt Widgets program with the same Release flags that only runs its event loop, started on the
# same desktop and measured over the same window.
#
# Menu bar: resident memory at the first full listing (before the menu bar opens on its own), 3 s
# after it opened, after a click elsewhere closed it, then opened and closed again by
# `orvo orvo://ui/toggle` (External Control on); then wakeups, CPU and engine passes over
# ORVO_IDLE_SECONDS with it closed, from ORVO_MENU_SETTLE seconds after the close.
#
#   ORVO_BENCH_BUILD       build folder (default: build/bench)
#   ORVO_BENCH_JOBS        build jobs (default: ninja's own choice)
#   ORVO_IDLE_WINDOWS      test applications (default: 20)
#   ORVO_STARTUP_RUNS      start-up runs (default: 7)
#   ORVO_IDLE_RUNS         of those, how many go on to the idle measurement (default: 3)
#   ORVO_IDLE_SETTLE       seconds from the launch to the idle window (default: 120)
#   ORVO_IDLE_SECONDS      length of an idle window (default: 120)
#   ORVO_MENU_RUNS         menu-bar runs (default: 1; 0 leaves them out)
#   ORVO_MENU_SETTLE       seconds before the first open and after the close (default: 30)
set -euo pipefail
startup_runs="${ORVO_STARTUP_RUNS:-7}"
idle_runs="${ORVO_IDLE_RUNS:-3}"
settle="${ORVO_IDLE_SETTLE:-120}"
seconds="${ORVO_IDLE_SECONDS:-120}"
menu_runs="${ORVO_MENU_RUNS:-1}"
menu_settle="${ORVO_MENU_SETTLE:-30}"
tray="${ORVO_BENCH_TRAY:-tint2}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require base64 xdotool "${ORVO_BENCH_TRAY:-tint2}"
desktop_build orvo
desktop_traps

desktop_floor_app IdleQtApp

export TZ=UTC
export QT_MESSAGE_PATTERN='%{time yyyy-MM-dd HH:mm:ss.zzz} %{if-category}%{category}: %{endif}%{message}'
export QT_LOGGING_RULES='com.brumix.Orvo.AutoQuit.debug=true'

# Every test application whitelisted, a timeout far longer than any run, and $1 for External Control.
settings_json() {
  printf '{"whitelist":[%s],"quitTimeout":3600,"enableExternalControl":%s}' "$(desktop_test_app_ids)" "$1"
}

passes() { grep -c 'auto-quit pass' "$desktop_work/orvo.err" || true; }

# Figures of process $1 over a window: window_start before it, window_rates after it (the
# window's length in $seconds) prints "wakeups/min switches/min cpu-ms/min ended-threads".
window_start() { thread_figures "$1" >"$desktop_work/window-$1"; }
window_rates() { thread_growth "$desktop_work/window-$1" <(thread_figures "$1") "$seconds"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
anon_kib() { awk '/^RssAnon:/ { print $2 }' "/proc/$1/status"; }
memory() { echo "$(mib "$(resident_kib "$1")") MiB (RssAnon $(mib "$(anon_kib "$1")"), PSS $(mib "$(proportional_kib "$1")"))"; }
listing_rss_text() { if [ -n "$listing_rss" ]; then echo "$(mib "$listing_rss") MiB"; else echo "n/a (the menu bar was open)"; fi; }
field() { echo "$1" | awk -v f="$2" '{ print $f }'; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

startups=()
declare -A idle
echo "== start-up to the first full listing, and idle with nothing to quit ($windows test applications)"
for run in $(seq "$startup_runs"); do
  desktop_start
  desktop_start_tray "$tray"
  desktop_write_settings "$(settings_json false)"
  desktop_start_windows "$windows"
  desktop_start_orvo
  first_full_listing
  startups+=("$listing_ms")
  line="run $run: first full listing after $listing_ms ms (VmRSS $(listing_rss_text))"
  [ -n "$extra_ids" ] && line+=" (also listed, not whitelisted: $extra_ids)"
  if [ "$run" -gt "$idle_runs" ]; then
    echo "$line; load $(load)"
    desktop_stop
    continue
  fi
  desktop_dismiss_menu
  "$floor_app" >/dev/null 2>&1 &
  floor=$!
  desktop_pids+=("$floor")
  left="$(awk -v s="$settle" -v t="$orvo_started_at" -v now="$EPOCHREALTIME" 'BEGIN { d = s - (now - t); printf "%.2f", (d > 0 ? d : 0) }')"
  desktop_sleep "$left"
  desktop_check_orvo
  rss_start="$(resident_kib "$orvo_pid")"
  passes_before="$(passes)"
  window_start "$orvo_pid"
  window_start "$floor"
  desktop_wake_steps "$orvo_pid" "$seconds"
  orvo_rates="$(window_rates "$orvo_pid")"
  floor_rates="$(window_rates "$floor")"
  rss_end="$(resident_kib "$orvo_pid")"
  window_passes=$(( $(passes) - passes_before ))
  idle[rss]+="$(mib "$rss_end") "
  idle[anon]+="$(mib "$(anon_kib "$orvo_pid")") "
  idle[pss]+="$(mib "$(proportional_kib "$orvo_pid")") "
  idle[floor_pss]+="$(mib "$(proportional_kib "$floor")") "
  idle[steps]+="$wake_steps "
  idle[wake]+="$(field "$orvo_rates" 1) "
  idle[switch]+="$(field "$orvo_rates" 2) "
  idle[cpu]+="$(field "$orvo_rates" 3) "
  idle[passes]+="$window_passes "
  idle[floor_rss]+="$(mib "$(resident_kib "$floor")") "
  idle[floor_wake]+="$(field "$floor_rates" 1) "
  idle[floor_switch]+="$(field "$floor_rates" 2) "
  idle[floor_cpu]+="$(field "$floor_rates" 3) "
  echo "$line; idle from ${settle} s for ${seconds} s: VmRSS $(mib "$rss_start") -> $(mib "$rss_end") MiB," \
       "RssAnon $(mib "$(anon_kib "$orvo_pid")") MiB, PSS $(mib "$(proportional_kib "$orvo_pid")") MiB; $(field "$orvo_rates" 1) runs/min ($(field "$orvo_rates" 2) context switches/min)," \
       "$wake_steps wake-up steps/min," \
       "$(field "$orvo_rates" 3) ms CPU/min, $window_passes engine passes ($passes_before before the window)," \
       "$(field "$orvo_rates" 4) threads ended in the window;" \
       "floor: VmRSS $(memory "$floor"), $(field "$floor_rates" 1) runs/min," \
       "$(field "$floor_rates" 2) context switches/min, $(field "$floor_rates" 3) ms CPU/min; load $(load)"
  desktop_stop
done

summary() { tr ' ' '\n' | grep -v '^$' | median_min_max; }
if [ "$startup_runs" -gt 0 ]; then
  echo "start-up to the first full listing over $startup_runs runs: median $(printf '%s\n' "${startups[@]}" | summary) ms"
fi
if [ "$idle_runs" -gt 0 ]; then
  echo "idle over $idle_runs runs, median (min, max):"
  echo "  orvo:  VmRSS $(echo "${idle[rss]}" | summary) MiB; RssAnon $(echo "${idle[anon]}" | summary) MiB;" \
       "PSS $(echo "${idle[pss]}" | summary) MiB;" \
       "$(echo "${idle[wake]}" | summary) runs/min; $(echo "${idle[steps]}" | summary) wake-up steps/min;" \
       "$(echo "${idle[switch]}" | summary) context switches/min; $(echo "${idle[cpu]}" | summary) ms CPU/min;" \
       "engine passes in the window: ${idle[passes]}"
  echo "  floor: VmRSS $(echo "${idle[floor_rss]}" | summary) MiB; PSS $(echo "${idle[floor_pss]}" | summary) MiB; $(echo "${idle[floor_wake]}" | summary) runs/min;" \
       "$(echo "${idle[floor_switch]}" | summary) context switches/min; $(echo "${idle[floor_cpu]}" | summary) ms CPU/min"
fi

toggle_menu() {
  timeout 30 "$build/app/orvo" orvo://ui/toggle >/dev/null 2>&1 || desktop_fail "orvo orvo://ui/toggle failed"
}

[ "$menu_runs" -gt 0 ] && echo "== menu bar (the popover under the icon in $tray), $windows test applications"
for run in $(seq "$menu_runs"); do
  desktop_start
  desktop_start_tray "$tray"
  desktop_write_settings "$(settings_json true)"
  desktop_start_windows "$windows"
  desktop_start_orvo
  first_full_listing
  desktop_menu_is 1 || desktop_fail "orvo did not open its menu bar after start-up"
  sleep 3
  auto_open="$(memory "$orvo_pid")"
  desktop_dismiss_menu
  sleep 3
  auto_closed="$(memory "$orvo_pid")"
  desktop_sleep "$menu_settle"
  before="$(memory "$orvo_pid")"
  toggle_menu
  desktop_menu_is 1 || desktop_fail "orvo orvo://ui/toggle did not open the menu bar"
  sleep 3
  open="$(memory "$orvo_pid")"
  toggle_menu
  desktop_menu_is 0 || desktop_fail "orvo orvo://ui/toggle did not close the menu bar"
  sleep 3
  after="$(memory "$orvo_pid")"
  desktop_sleep "$menu_settle"
  passes_before="$(passes)"
  window_start "$orvo_pid"
  desktop_wake_steps "$orvo_pid" "$seconds"
  closed_rates="$(window_rates "$orvo_pid")"
  echo "run $run: VmRSS at the first full listing, before the menu bar opens on its own: $(listing_rss_text);" \
       "3 s after it opened: $auto_open; 3 s after a click elsewhere closed it: $auto_closed;" \
       "${menu_settle} s later: $before; opened again by orvo://ui/toggle: $open;" \
       "closed by it: $after; at the end: $(memory "$orvo_pid")."
  echo "  closed, from ${menu_settle} s after the close for ${seconds} s: $(field "$closed_rates" 1) runs/min, $wake_steps wake-up steps/min" \
       "($(field "$closed_rates" 2) context switches/min), $(field "$closed_rates" 3) ms CPU/min," \
       "$(( $(passes) - passes_before )) engine passes, $(field "$closed_rates" 4) threads ended in the window; load $(load)"
  desktop_stop
done
