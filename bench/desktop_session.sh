# shellcheck shell=bash disable=SC2034
# Sourced by the benchmarks that run the real orvo (Release build) on a private desktop: the
# build, a session bus, Xvfb with openbox, test applications with one window each, orvo itself,
# and the clean-up of everything started. Each desktop lives in a fresh folder that is also
# HOME and the XDG folders, so nothing of the user's is read or written; orvo reaches no other host.
#
# The caller sources this file and calls desktop_traps.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_JOBS      build jobs (default: ninja's own choice)
#   ORVO_IDLE_WINDOWS    test applications with one window each (default: 20)

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
windows="${ORVO_IDLE_WINDOWS:-20}"
desktop_pids=()
desktop_work=""
orvo_pid=""

desktop_require() {
  local tool
  for tool in Xvfb openbox dbus-daemon pkg-config wmctrl xdotool "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "$(basename "$0"): $tool is not installed (scripts/setup installs it)" >&2
      exit 1
    fi
  done
}

# The Release build of the named targets (bench/bench_build.sh), and the plain X11 window
# application, which is compiled outside the build folder.
# shellcheck source=bench/bench_build.sh
. "$root/bench/bench_build.sh"
desktop_build() {
  export CCACHE_DIR="${CCACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/orvo/ccache}"
  bench_build "$@"
  local tools="${XDG_CACHE_HOME:-$HOME/.cache}/orvo/bench-tools"
  mkdir -p "$tools"
  window_app="$tools/orvo_idle_window_app"
  if [ ! -x "$window_app" ] || [ "$root/tests/support/window_app/TestWindowApp.cpp" -nt "$window_app" ]; then
    # shellcheck disable=SC2046
    c++ -std=c++20 -O2 -o "$window_app" "$root/tests/support/window_app/TestWindowApp.cpp" $(pkg-config --cflags --libs xcb)
  fi
}

# Builds bench/floor/LaunchToMap.cpp into map_timer (again only when the source is newer): the
# milliseconds from a program's launch to the first top-level window mapped after it.
desktop_map_timer() {
  map_timer="${XDG_CACHE_HOME:-$HOME/.cache}/orvo/bench-tools/orvo_launch_to_map"
  mkdir -p "$(dirname "$map_timer")"
  if [ ! -x "$map_timer" ] || [ "$root/bench/floor/LaunchToMap.cpp" -nt "$map_timer" ]; then
    # shellcheck disable=SC2046
    c++ -std=c++17 -O2 -o "$map_timer" "$root/bench/floor/LaunchToMap.cpp" $(pkg-config --cflags --libs xcb)
  fi
}

# Waits up to $2 tenths of a second for the file $1 to exist and hold something.
desktop_wait_for_file() {
  local _
  for _ in $(seq "$2"); do
    [ -s "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# Waits up to $3 tenths of a second for the file $1 to hold the text $2.
desktop_wait_for_text() {
  local _
  for _ in $(seq "$3"); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Says what went wrong, with the end of orvo's log and its exit status when it has ended.
desktop_fail() {
  echo "$(basename "$0"): $*" >&2
  if [ -n "$orvo_pid" ] && ! kill -0 "$orvo_pid" 2>/dev/null; then
    local status=0
    wait "$orvo_pid" || status=$?
    echo "orvo ended with status $status" >&2
  fi
  if [ -n "$desktop_work" ] && [ -f "$desktop_work/orvo.err" ]; then tail -n 15 "$desktop_work/orvo.err" >&2; fi
  exit 1
}

# Fails unless orvo still runs.
desktop_check_orvo() {
  kill -0 "$orvo_pid" 2>/dev/null || desktop_fail "orvo ended during the run"
}

# A fresh folder, session bus, Xvfb and openbox; exports what the programs started later read.
desktop_start() {
  desktop_work="$(mktemp -d)"
  export HOME="$desktop_work/home"
  export XDG_CONFIG_HOME="$desktop_work/config" XDG_DATA_HOME="$desktop_work/data" XDG_CACHE_HOME="$desktop_work/cache"
  export XDG_RUNTIME_DIR="$desktop_work/runtime"
  # The fetches for tips, rules and updates stay on this machine.
  export ORVO_LOOPBACK_ONLY=1
  mkdir -p "$HOME" "$XDG_CONFIG_HOME/Orvo" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"
  mkdir -m 700 "$XDG_RUNTIME_DIR"

  dbus-daemon --session --nofork --print-address=3 3>"$desktop_work/bus" >/dev/null 2>&1 &
  desktop_pids+=("$!")
  desktop_wait_for_file "$desktop_work/bus" 50 || desktop_fail "the session bus did not start"
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$desktop_work/bus")"
  export DBUS_SESSION_BUS_ADDRESS

  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$desktop_work/display" >/dev/null 2>&1 &
  desktop_pids+=("$!")
  desktop_wait_for_file "$desktop_work/display" 100 || desktop_fail "Xvfb did not start"
  DISPLAY=":$(head -n1 "$desktop_work/display")"
  export DISPLAY
  unset WAYLAND_DISPLAY
  openbox --startup "touch $desktop_work/openbox-ready" >/dev/null 2>&1 &
  desktop_pids+=("$!")
  local _
  for _ in $(seq 200); do [ -e "$desktop_work/openbox-ready" ] && return 0; sleep 0.1; done
  desktop_fail "openbox did not start"
}

# $1 test applications, org.orvo.idle.App<i> with a desktop entry and one mapped window each.
desktop_start_windows() {
  local i
  for i in $(seq "$1"); do
    printf '[Desktop Entry]\nType=Application\nName=Idle App %s\nExec=idle-app-%s\nStartupWMClass=IdleApp%s\n' "$i" "$i" "$i" \
      >"$XDG_DATA_HOME/applications/org.orvo.idle.App$i.desktop"
    "$window_app" --wm-class "idle-app-$i" "IdleApp$i" --title "Idle app $i" >"$desktop_work/window-$i.out" 2>&1 &
    desktop_pids+=("$!")
  done
  for i in $(seq "$1"); do
    desktop_wait_for_text "$desktop_work/window-$i.out" ready 100 || desktop_fail "test window $i was not mapped"
  done
}

# Builds bench/floor/$1.cpp, a bare Qt Widgets program of the same build, into floor_app (again
# only when the source is newer).
desktop_floor_app() {
  local tools="${XDG_CACHE_HOME:-$HOME/.cache}/orvo/bench-tools"
  mkdir -p "$tools"
  floor_app="$tools/orvo_floor_$1"
  if [ ! -x "$floor_app" ] || [ "$root/bench/floor/$1.cpp" -nt "$floor_app" ]; then
    # shellcheck disable=SC2046
    c++ -std=c++17 -O3 -DNDEBUG -fPIC -o "$floor_app" "$root/bench/floor/$1.cpp" $(pkg-config --cflags --libs Qt6Widgets)
  fi
}

# The ids of the test applications as JSON strings, comma-separated: a whitelist of all of them.
desktop_test_app_ids() {
  local ids i
  ids="$(for i in $(seq "$windows"); do printf '"org.orvo.idle.App%s",' "$i"; done)"
  printf '%s' "${ids%,}"
}

# The defaults file orvo reads at start-up: onboarding done, and the settings JSON object $1 (the
# fields not named keep their defaults), stored the way the settings store keeps it.
desktop_write_settings() {
  # shellcheck disable=SC2016
  printf '{"hasCompletedOnboarding_v2":true,"userSettings":{"$data":"%s"}}\n' "$(printf '%s' "$1" | base64 -w0)" \
    >"$XDG_CONFIG_HOME/Orvo/com.brumix.Orvo.json"
  chmod 600 "$XDG_CONFIG_HOME/Orvo/com.brumix.Orvo.json"
}

# The tray $1 of the desktop just started, waited for until it can take an icon: tint2 (an XEmbed
# tray: the tray selection has an owner) or xfce4-panel (a status-notifier host: a panel with its
# systray plugin alone, from a configuration of its own, and the watcher's name on the bus).
desktop_start_tray() {
  local _
  case "$1" in
    tint2)
      tint2 >/dev/null 2>&1 &
      desktop_pids+=("$!")
      for _ in $(seq 200); do
        xdotool search --class tint2 >/dev/null 2>&1 && return 0
        sleep 0.1
      done
      ;;
    xfce4-panel)
      local channel="$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml"
      mkdir -p "$channel"
      cat >"$channel/xfce4-panel.xml" <<'PANEL'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
PANEL
      xfce4-panel >/dev/null 2>&1 &
      desktop_pids+=("$!")
      for _ in $(seq 200); do
        dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
          string:org.kde.StatusNotifierWatcher 2>/dev/null | grep -q 'boolean true' && return 0
        sleep 0.1
      done
      ;;
    *) desktop_fail "no tray called $1 (tint2 or xfce4-panel)" ;;
  esac
  desktop_fail "$1 did not start"
}

# Counts for $2 seconds, over every thread of process $1, those made or ended meanwhile included
# (perf's counters are inherited by new threads, and an ended thread's counts go to its maker's),
# the context switches and the CPU time; sets perf_switches and perf_cpu_ms to their figures a
# minute. A process that never ran in the window counts nothing ("<not counted>": 0).
desktop_perf_count() {
  local out
  if ! out="$(perf stat -x, -e context-switches,task-clock -p "$1" -- sleep "$2" 2>&1 >/dev/null)"; then
    desktop_fail "perf stat failed: $out"
  fi
  perf_switches="$(awk -F, -v s="$2" '$3 == "context-switches" { printf "%.1f", ($1 + 0) * 60 / s; found = 1 }
    END { if (!found) exit 1 }' <<<"$out")" || desktop_fail "perf gave no context switches: $out"
  perf_cpu_ms="$(awk -F, -v s="$2" '$3 == "task-clock" { printf "%.1f", ($1 + 0) * 60 / s; found = 1 }
    END { if (!found) exit 1 }' <<<"$out")" || desktop_fail "perf gave no task-clock: $out"
}

# As desktop_perf_count, over $2 seconds cut into consecutive windows of $3 seconds (perf stat's
# intervals, counted alike over every thread, ended ones included): sets perf_window_switches and
# perf_window_cpu_ms to each window's figures a minute, space-separated, and perf_switches and
# perf_cpu_ms to those of the whole time.
desktop_perf_windows() {
  local out n
  n=$(( $2 / $3 ))
  [ "$n" -ge 1 ] || desktop_fail "a window of $3 s does not fit in $2 s"
  # A little past the last window, so that it ends on perf's own interval; the rest is left out.
  if ! out="$(perf stat -I $(( $3 * 1000 )) -x, -e context-switches,task-clock -p "$1" -- sleep "$(( n * $3 )).5" 2>&1 >/dev/null)"; then
    desktop_fail "perf stat failed: $out"
  fi
  perf_window_switches="$(awk -F, -v n="$n" -v w="$3" '$4 == "context-switches" && ++i <= n { printf "%s%.1f", sep, ($2 + 0) * 60 / w; sep = " " }
    END { if (i < n) exit 1 }' <<<"$out")" || desktop_fail "perf gave fewer than $n windows: $out"
  perf_window_cpu_ms="$(awk -F, -v n="$n" -v w="$3" '$4 == "task-clock" && ++i <= n { printf "%s%.1f", sep, ($2 + 0) * 60 / w; sep = " " }
    END { if (i < n) exit 1 }' <<<"$out")" || desktop_fail "perf gave fewer than $n windows: $out"
  perf_switches="$(awk -v n="$n" '{ for (i = 1; i <= NF; i++) s += $i } END { printf "%.1f", s / n }' <<<"$perf_window_switches")"
  perf_cpu_ms="$(awk -v n="$n" '{ for (i = 1; i <= NF; i++) s += $i } END { printf "%.1f", s / n }' <<<"$perf_window_cpu_ms")"
}

# The orvo programs a run measures in turn: programs[this] is this build's, and with $1 naming
# another build folder (say, of the commit before a change, run as it is, never built)
# programs[baseline] is that one's; labels lists them.
desktop_programs() {
  declare -gA programs=([this]="$build/app/orvo")
  labels="this"
  if [ -n "${1:-}" ]; then
    [ -x "$1/app/orvo" ] || { echo "$(basename "$0"): no $1/app/orvo" >&2; exit 1; }
    programs[baseline]="$1/app/orvo"
    labels="this baseline"
  fi
}

# Starts orvo, or the program $1 (output in $desktop_work/orvo.out and orvo.err; the wall-clock time
# of the launch in orvo_started_at) and waits until it says it runs.
desktop_start_orvo() {
  orvo_started_at="$EPOCHREALTIME"
  "${1:-$build/app/orvo}" >"$desktop_work/orvo.out" 2>"$desktop_work/orvo.err" &
  orvo_pid=$!
  desktop_pids+=("$orvo_pid")
  if ! desktop_wait_for_text "$desktop_work/orvo.out" "Orvo is running" 600; then
    cat "$desktop_work/orvo.err" >&2
    desktop_fail "orvo did not start"
  fi
}

# Sets listing_ms to the milliseconds from the launch to the first listing with every test
# application ("" without time stamps in the log), listing_rss to orvo's VmRSS (KiB) read right after it ("" when the menu bar had
# already opened by then), and extra_ids to the ids listed that are no test application.
first_full_listing() {
  local stamp=""
  for _ in $(seq 600); do
    stamp="$(awk -v n="$windows" '/\[listing\]/ { line = $0; if (gsub(/org\.orvo\.idle\.App[0-9]+/, "", line) >= n) { print $1 " " $2; exit } }' \
      "$desktop_work/orvo.err")"
    [ -n "$stamp" ] && break
    sleep 0.1
  done
  [ -n "$stamp" ] || desktop_fail "orvo never listed all $windows test applications"
  desktop_check_orvo
  listing_rss="$(resident_kib "$orvo_pid")"
  if desktop_menu_shown; then listing_rss=""; fi
  extra_ids="$(grep '\[listing\]' "$desktop_work/orvo.err" | tail -n1 | sed 's/.*running applications: //' | tr ',' '\n' \
    | sed 's/^ *//' | grep -v '^org\.orvo\.idle\.App[0-9]*$' | paste -sd, -)" || true
  # Only a bench that sets a timed QT_MESSAGE_PATTERN gets stamps to time the listing by.
  local listed_at
  if listed_at="$(date -u -d "$stamp" +%s.%N 2>/dev/null)"; then
    listing_ms="$(awk -v a="$listed_at" -v b="$orvo_started_at" 'BEGIN { printf "%.0f", (a - b) * 1000 }')"
  else
    listing_ms=""
  fi
}

# Whether orvo's menu-bar window is on the screen. The popover is no managed window (it bypasses the
# window manager, so wmctrl does not list it); the HUD panel is one.
desktop_menu_shown() {
  xdotool search --onlyvisible --name '^Orvo Menu Bar$' >/dev/null 2>&1
}

# Waits up to 20 s until orvo's menu-bar window is mapped ($1 = 1) or gone ($1 = 0). Without a
# status area (Xvfb has none) the menu bar opens as the HUD panel, a window of the same title.
desktop_menu_is() {
  local _ mapped
  for _ in $(seq 200); do
    mapped=0
    if desktop_menu_shown; then mapped=1; fi
    [ "$mapped" = "$1" ] && return 0
    sleep 0.1
  done
  return 1
}

# orvo opens its menu bar 0.8 s after start-up, on every launch; idle means after the user closed
# it. Activating a test window takes the focus from it, as a click elsewhere does, and that closes it.
desktop_dismiss_menu() {
  desktop_check_orvo
  desktop_menu_is 1 || desktop_fail "orvo did not open its menu bar after start-up"
  wmctrl -a "Idle app 1"
  desktop_menu_is 0 || desktop_fail "the menu bar stayed open when another window was activated"
}

# Clean-up on every way out; a signal ends the script at once, even in the middle of a wait.
desktop_traps() {
  trap desktop_stop EXIT
  trap 'exit 130' INT HUP
  trap 'exit 143' TERM
}

desktop_sleeper=""
desktop_sleep() {
  sleep "$1" &
  desktop_sleeper=$!
  wait "$desktop_sleeper"
  desktop_sleeper=""
}

# Ends everything started here and removes the folder.
desktop_stop() {
  if [ -n "$desktop_sleeper" ]; then kill "$desktop_sleeper" 2>/dev/null || true; fi
  desktop_sleeper=""
  if [ ${#desktop_pids[@]} -gt 0 ]; then
    kill "${desktop_pids[@]}" 2>/dev/null || true
    wait "${desktop_pids[@]}" 2>/dev/null || true
  fi
  desktop_pids=()
  orvo_pid=""
  if [ -n "$desktop_work" ]; then rm -rf "$desktop_work"; fi
  desktop_work=""
}

# Figures of a running process.
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
run_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'; }
# One line a thread: id, times it was put on a CPU (schedstat's run count), run time in ns, and
# voluntary + involuntary context switches.
thread_figures() {
  local task
  for task in /proc/"$1"/task/*; do
    { read -r ns _ runs <"$task/schedstat" &&
      awk -v t="${task##*/}" -v r="$runs" -v n="$ns" '/^(voluntary|nonvoluntary)_ctxt_switches:/ { s += $2 }
        END { print t, r, n, s }' "$task/status"; } 2>/dev/null || true
  done
}
# The growth from the thread_figures in file $1 to those in file $2, a minute of $3 seconds:
# "runs/min switches/min cpu-ms/min ended-threads". A thread that began in between counts in full;
# one that ended takes its growth with it and is only counted.
thread_growth() {
  awk -v s="$3" 'NR == FNR { r[$1] = $2; n[$1] = $3; c[$1] = $4; next }
    { seen[$1] = 1; dr += $2 - r[$1]; dn += $3 - n[$1]; dc += $4 - c[$1] }
    END { for (t in r) if (!(t in seen)) ended++
          printf "%.1f %.1f %.1f %d", dr * 60 / s, dc * 60 / s, dn / 1e6 * 60 / s, ended }' "$1" "$2"
}
# Sleeps $2 seconds while counting the 50 ms steps in which any thread of process $1 ran; sets
# wake_steps to their number a minute. A step counts once however many context switches it holds,
# so a timer event that waits for the X server several times is one wake-up; two within one step
# are one too. Builtins only, so the sampling adds no process of its own.
desktop_wake_steps() {
  local fd task ns runs sum last="" count=0 started end
  exec {fd}<> <(:)
  started="$EPOCHREALTIME"
  end="$(awk -v t="$started" -v s="$2" 'BEGIN { printf "%.0f", (t + s) * 1000000 }')"
  while [ "${EPOCHREALTIME/./}" -lt "$end" ]; do
    sum=0
    for task in /proc/"$1"/task/*/schedstat; do
      if read -r ns _ runs <"$task"; then sum=$(( sum + runs )); fi 2>/dev/null
    done
    if [ -n "$last" ] && [ "$sum" -gt "$last" ]; then count=$(( count + 1 )); fi
    last=$sum
    read -r -t 0.05 -u "$fd" _ || true
  done
  exec {fd}<&-
  wake_steps="$(awk -v c="$count" -v t="$started" -v now="$EPOCHREALTIME" 'BEGIN { printf "%.1f", c * 60 / (now - t) }')"
}
resident_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }

# Of the numbers on standard input: median, minimum and maximum.
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
median_min_max() { sort -g | awk '{ v[NR] = $1 } END { printf "%.1f (min %.1f, max %.1f)", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2, v[1], v[NR] }'; }
# Proportional set size (KiB): the resident pages, each shared one divided among its sharers.
proportional_kib() { awk '/^Pss:/ { print $2 }' "/proc/$1/smaps_rollup"; }
