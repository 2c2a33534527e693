#!/usr/bin/env bash
# CPU time an idle orvo (Release build) spends per minute on a private Xvfb with openbox and test
# windows, read as utime + stime from /proc/<pid>/stat after it has settled, and, finer than the
# kernel's 10 ms ticks, as the scheduler's run time of its threads (/proc/<pid>/task/*/schedstat;
# a thread that ends during the run takes its share with it). Each run starts a fresh desktop and
# a fresh orvo; the runs' figures and their medians are printed.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_IDLE_WINDOWS    test applications with one window each (default: 20)
#   ORVO_IDLE_SECONDS    measured time per run (default: 240; the kernel counts in 10 ms ticks)
#   ORVO_IDLE_SETTLE     time left to start-up before measuring (default: 20)
#   ORVO_IDLE_RUNS       runs (default: 3)
#   ORVO_BENCH_CHILDREN  extra idle processes on the machine during the runs (default: 0)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
windows="${ORVO_IDLE_WINDOWS:-20}"
seconds="${ORVO_IDLE_SECONDS:-240}"
settle="${ORVO_IDLE_SETTLE:-20}"
runs="${ORVO_IDLE_RUNS:-3}"
children="${ORVO_BENCH_CHILDREN:-0}"

for tool in Xvfb openbox dbus-daemon pkg-config; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "idle_cpu.sh: $tool is not installed (scripts/setup installs it)" >&2
    exit 1
  fi
done

export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_BUILD_TESTS=OFF >/dev/null
if ! log="$(cmake --build "$build" --target orvo 2>&1)"; then
  echo "$log" >&2
  exit 1
fi
window_app="$build/orvo_idle_window_app"
if [ ! -x "$window_app" ] || [ "$root/tests/support/window_app/TestWindowApp.cpp" -nt "$window_app" ]; then
  # shellcheck disable=SC2046
  c++ -std=c++20 -O2 -o "$window_app" "$root/tests/support/window_app/TestWindowApp.cpp" $(pkg-config --cflags --libs xcb)
fi

pids=()
work=""
stop_all() {
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    wait "${pids[@]}" 2>/dev/null || true
  fi
  pids=()
  [ -n "$work" ] && rm -rf "$work"
  work=""
}
trap stop_all EXIT

ticks="$(getconf CLK_TCK)"
cpu_ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }
run_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ sum += $1 } END { printf "%.0f", sum }'; }

results=()
precise=()
for run in $(seq "$runs"); do
  work="$(mktemp -d)"
  export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME/applications" "$XDG_CACHE_HOME"

  dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 100); do [ -s "$work/bus" ] && break; sleep 0.05; done
  DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
  export DBUS_SESSION_BUS_ADDRESS

  Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 200); do [ -s "$work/display" ] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY
  openbox --startup "touch $work/openbox-ready" >/dev/null 2>&1 &
  pids+=("$!")
  for _ in $(seq 400); do [ -e "$work/openbox-ready" ] && break; sleep 0.05; done

  for i in $(seq "$windows"); do
    printf '[Desktop Entry]\nType=Application\nName=Idle App %s\nExec=idle-app-%s\nStartupWMClass=IdleApp%s\n' "$i" "$i" "$i" \
      >"$XDG_DATA_HOME/applications/org.orvo.idle.App$i.desktop"
    "$window_app" --wm-class "idle-app-$i" "IdleApp$i" --title "Idle app $i" >/dev/null 2>&1 &
    pids+=("$!")
  done
  for _ in $(seq "$children"); do
    sleep 3600 &
    pids+=("$!")
  done

  "$build/app/orvo" >"$work/orvo.out" 2>"$work/orvo.err" &
  orvo=$!
  pids+=("$orvo")
  for _ in $(seq 600); do grep -q "Orvo is running" "$work/orvo.out" 2>/dev/null && break; sleep 0.05; done
  if ! grep -q "Orvo is running" "$work/orvo.out"; then
    echo "idle_cpu.sh: orvo did not start" >&2
    cat "$work/orvo.err" >&2
    exit 1
  fi
  sleep "$settle"
  before="$(cpu_ticks "$orvo")"
  before_ns="$(run_ns "$orvo")"
  sleep "$seconds"
  after="$(cpu_ticks "$orvo")"
  after_ns="$(run_ns "$orvo")"
  ms_per_minute="$(awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) * 1000 / t * 60 / s }')"
  run_ms_per_minute="$(awk -v a="$after_ns" -v b="$before_ns" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / 1e6 * 60 / s }')"
  echo "run $run: $(( after - before )) ticks in ${seconds} s = ${ms_per_minute} ms of CPU a minute;" \
       "threads' run time ${run_ms_per_minute} ms a minute" \
       "($(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes on the machine)"
  results+=("$ms_per_minute")
  precise+=("$run_ms_per_minute")
  stop_all
done

median() { sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "median over $runs runs: $(printf '%s\n' "${results[@]}" | median) ms of CPU a minute (utime + stime)," \
     "$(printf '%s\n' "${precise[@]}" | median) ms a minute of threads' run time"
