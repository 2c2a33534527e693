#!/usr/bin/env bash
# The popover's first frame on a desktop that has just been given its windows, as at a login that
# restores a crowded session: 20 windows (20 applications, one window each) and 1,000 windows (50
# applications, 20 windows each), every one of them managed by openbox (in its client list) before
# orvo starts, with a tray (tint2). A window manager that has just taken in a thousand windows goes
# on working through them for minutes; a window that it has to take in waits behind all that.
#
# Each desktop is made afresh for one measurement, and on it, launched together the moment the last
# window is managed:
#   - orvo (Release build): its start-up popover, from the show request to the first frame (its own
#     log line, the figure held to at most twice the 20-window one), with the rows it drew, and from
#     its launch to that first frame;
#   - the anchor, when rofi is installed: `rofi -show drun`, from its launch to its window's map
#     (bench/floor/LaunchToMap.cpp, told rofi's window by its class); like the popover it is mapped
#     by the server itself;
#   - a plain window of the test window application, from its launch to its map (its frame's): what
#     a window that the window manager has to take in waits for on the same desktop at that moment.
# The desktops (each size, and each build with ORVO_BENCH_BEFORE) are interleaved run by run with
# the order rotated, so that the machine's load falls on all alike; each run's line gives the load.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_EXISTING  set: measure the build in that folder as it is (scripts/bench --build)
#   ORVO_CROWD_RUNS      runs (default: 3)
#   ORVO_BENCH_BEFORE    another build folder whose app/orvo is measured too, on desktops of its own
#                        in the same runs, unbuilt (the build of the commit before a change)
set -euo pipefail
runs="${ORVO_CROWD_RUNS:-3}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require tint2 python3
desktop_build orvo
desktop_programs "${ORVO_BENCH_BEFORE:-}"
desktop_traps
desktop_map_timer
rofi="$(command -v rofi || true)"
[ -n "$rofi" ] || echo "popover_many_windows.sh: rofi is not installed; the anchor is left out (apt-get install rofi)" >&2

# A fresh desktop with $1 applications of $2 windows each, every window managed.
crowded_desktop() {
  local apps="$1" each="$2" i
  desktop_start
  desktop_start_tray tint2
  for i in $(seq 0 $((apps - 1))); do
    printf '[Desktop Entry]\nType=Application\nName=Crowd App %s\nExec=crowd-app-%s\nStartupWMClass=CrowdApp%s\n' "$i" "$i" "$i" \
      >"$XDG_DATA_HOME/applications/org.orvo.crowd.App$i.desktop"
    "$window_app" --wm-class "crowd-app-$i" "CrowdApp$i" --title "Crowd app $i" --windows "$each" >"$desktop_work/window-$i.out" 2>&1 &
    desktop_pids+=("$!")
  done
  # Each application says ready once the window manager has mapped all its windows.
  for i in $(seq 0 $((apps - 1))); do
    desktop_wait_for_text "$desktop_work/window-$i.out" ready 6000 || desktop_fail "the windows of application $i were not mapped"
  done
  local managed
  managed="$(wmctrl -l | grep -c 'Crowd app ' || true)"
  [ "$managed" -ge $((apps * each)) ] || desktop_fail "openbox manages $managed of the $((apps * each)) windows"
  desktop_write_settings '{"quitTimeout":3600}'
}

# On the desktop just made, orvo ($1) and the anchors launched together. Prints "show-to-first-frame-ms
# launch-to-first-frame-ms rows rofi-launch-to-map-ms window-launch-to-map-ms" ("-" for an anchor
# left out).
measure() {
  local program="$1" apps="$2" rofi_pid="" window_pid="" launched line rows show frame_at rofi_ms="-" window_ms="-"
  if [ -n "$rofi" ]; then
    "$map_timer" "$desktop_work/rofi.mapped" 300 1 --class Rofi -- "$rofi" -show drun >/dev/null 2>&1 &
    rofi_pid=$!
  fi
  "$map_timer" "$desktop_work/window.mapped" 300 1 --class CrowdNewWindow -- "$window_app" --wm-class crowd-new-window CrowdNewWindow \
    --title "A new window" >/dev/null 2>&1 &
  window_pid=$!
  launched="$(cut -d' ' -f1 /proc/uptime)"
  # Stamped with the seconds since boot, the clock /proc/uptime reads.
  QT_MESSAGE_PATTERN='%{time boot} %{type} %{category}: %{message}' desktop_start_orvo "$program"
  desktop_wait_for_text "$desktop_work/orvo.err" '\[menubar\] first frame after' 3000 || desktop_fail "orvo drew no popover"
  line="$(grep -m1 '\[menubar\] first frame after' "$desktop_work/orvo.err")"
  rows="$(sed -E 's/.*, ([0-9]+) rows\).*/\1/' <<<"$line")"
  [ "$rows" -ge "$apps" ] || desktop_fail "orvo's popover showed $rows rows, not the $apps applications: $line"
  show="$(sed -E 's/.*first frame after ([0-9.]+) ms.*/\1/' <<<"$line")"
  frame_at="$(awk '{ print $1 }' <<<"$line")"
  if [ -n "$rofi_pid" ]; then
    wait "$rofi_pid" || desktop_fail "rofi showed no window"
    rofi_ms="$(cat "$desktop_work/rofi.mapped")"
  fi
  wait "$window_pid" || desktop_fail "the new window was not mapped"
  window_ms="$(cat "$desktop_work/window.mapped")"
  desktop_check_orvo
  kill "$orvo_pid"
  wait "$orvo_pid" 2>/dev/null || true
  orvo_pid=""
  echo "$show $(awk -v a="$launched" -v b="$frame_at" 'BEGIN { printf "%.0f", (b - a) * 1000 }') $rows $rofi_ms $window_ms"
}

sizes=("20 1" "50 20")
ways=()
for label in $labels; do
  for size in "${sizes[@]}"; do ways+=("$label:$size"); done
done
declare -A results
echo "== popover's first frame on a desktop just given its windows (openbox, tint2): a fresh desktop for each figure"
echo "   (orvo: show request to first frame ms, launch to first frame ms, rows; rofi: launch to map ms; a new managed window: launch to map ms)"
for run in $(seq "$runs"); do
  shift_by=$(( (run - 1) % ${#ways[@]} ))
  order=("${ways[@]:shift_by}" "${ways[@]:0:shift_by}")
  line="run $run:"
  for way in "${order[@]}"; do
    label="${way%%:*}"
    read -r apps each <<<"${way#*:}"
    crowded_desktop "$apps" "$each"
    value="$(measure "${programs[$label]}" "$apps")"
    desktop_stop
    results[$way]+="$value;"
    line+=" $label $((apps * each)) windows [$value]"
  done
  echo "$line; load $(cut -d' ' -f1 /proc/loadavg)"
done

args=()
for way in "${ways[@]}"; do args+=("$way" "${results[$way]}"); done
python3 - "${args[@]}" <<'PY'
import statistics, sys
pairs = dict(zip(sys.argv[1::2], sys.argv[2::2]))
def rows(text): return [r.split() for r in text.split(";") if r.strip()]
def med(rs, i):
    values = [float(r[i]) for r in rs if r[i] != "-"]
    return statistics.median(values) if values else None
def fmt(v): return "-" if v is None else "%.0f ms" % v
for label in dict.fromkeys(w.split(":")[0] for w in pairs):
    few, many = rows(pairs[label + ":20 1"]), rows(pairs[label + ":50 20"])
    print("%s: median show request to first frame: 20 windows %s, 1,000 windows %s; 1,000 / 20 = %.2f (goal: at most 2)" % (
        label, fmt(med(few, 0)), fmt(med(many, 0)), med(many, 0) / med(few, 0)))
    print("%s: median launch to on the screen, 20 / 1,000 windows: orvo's first frame %s / %s, rofi's map %s / %s,"
          " a new managed window's map %s / %s" % (label, fmt(med(few, 1)), fmt(med(many, 1)), fmt(med(few, 3)), fmt(med(many, 3)),
                                                    fmt(med(few, 4)), fmt(med(many, 4))))
PY
