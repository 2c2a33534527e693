#!/usr/bin/env bash
# Resident memory of the whole orvo (Release build) before and after a flood of calls on its
# session-bus object, on a private desktop (bench/desktop_session.sh): ORVO_FLOOD_CALLS calls of
# ListScenes and as many of ProxyTrigger for an id without a rule, pipelined on one connection by
# bench/dbus_flood.py, which checks that every call was answered. Figures are read once orvo has
# settled after start-up ("before"), at once after the last answer ("at the end"), and
# ORVO_FLOOD_SETTLE seconds later ("after"): VmRSS and its anonymous part (RssAnon).
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_FLOOD_CALLS     calls of each kind (default: 20000)
#   ORVO_FLOOD_SETTLE    seconds before "before" and before "after" (default: 20)
#   ORVO_FLOOD_RUNS      rounds (default: 1)
#   ORVO_FLOOD_BASELINE  another build folder (say, of the commit before a change) whose orvo is
#                        measured in turn with this one's in each round; run as it is, never built
set -euo pipefail
calls="${ORVO_FLOOD_CALLS:-20000}"
settle="${ORVO_FLOOD_SETTLE:-20}"
runs="${ORVO_FLOOD_RUNS:-1}"
ORVO_IDLE_WINDOWS="${ORVO_IDLE_WINDOWS:-2}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require base64 python3
desktop_build orvo
desktop_traps

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
figures() {
  echo "VmRSS $(mib "$(resident_kib "$1")") MiB, RssAnon $(mib "$(awk '/^RssAnon:/ { print $2 }' "/proc/$1/status")") MiB"
}

desktop_programs "${ORVO_FLOOD_BASELINE:-}"

for round in $(seq "$runs"); do
  for label in $labels; do
    desktop_start
    printf -v settings '{"whitelist":[%s],"quitTimeout":3600}' "$(desktop_test_app_ids)"
    desktop_write_settings "$settings"
    desktop_start_windows "$windows"
    desktop_start_orvo "${programs[$label]}"
    desktop_dismiss_menu
    desktop_sleep "$settle"
    echo "round $round, $label: before: $(figures "$orvo_pid")"
    python3 "$root/bench/dbus_flood.py" "$calls" ListScenes ProxyTrigger:org.example.NoRule \
      || desktop_fail "not every call of the flood was answered"
    desktop_check_orvo
    echo "round $round, $label: at the end: $(figures "$orvo_pid")"
    desktop_sleep "$settle"
    echo "round $round, $label: ${settle} s after: $(figures "$orvo_pid")"
    desktop_stop
  done
done
