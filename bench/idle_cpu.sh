#!/usr/bin/env bash
# CPU time an idle orvo (Release build) spends per minute on a private Xvfb with openbox and test
# windows, read as utime + stime from /proc/<pid>/stat after it has settled, and, finer than the
# kernel's 10 ms ticks, as the scheduler's run time of its threads (/proc/<pid>/task/*/schedstat;
# a thread that ends during the run takes its share with it). Each run starts a fresh desktop and
# a fresh orvo (bench/desktop_session.sh), with a quit timeout of an hour: every application waits
# for it. The menu bar that orvo opens at start-up is closed first (a test window is activated,
# as by a click elsewhere). The runs' figures and their medians are printed.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_JOBS      build jobs (default: ninja's own choice)
#   ORVO_IDLE_WINDOWS    test applications with one window each (default: 20)
#   ORVO_IDLE_SECONDS    measured time per run (default: 240; the kernel counts in 10 ms ticks)
#   ORVO_IDLE_SETTLE     time left to start-up before measuring (default: 45: longer than one
#                        30 s listing refresh after the idle processes were added, so judging
#                        those new processes once is not counted as idle work)
#   ORVO_IDLE_RUNS       runs (default: 3)
#   ORVO_IDLE_PROCESSES  process counts on the machine to measure at, interleaved within each run
#                        (default: "150 1200"; the /proc work of a refresh grows with the count).
#                        Idle processes are added up to each count; a machine already busier than
#                        a count is measured as it is, and the line says how many there were.
#   ORVO_IDLE_BASELINE   another build folder (say, of the commit before a change) whose orvo is
#                        measured in turn with this one's at each count of each run, so that both
#                        meet the same load; it is run as it is, never built
# A user's desktop has a sound server: one (pulseaudio) is started for the session when installed,
# so that orvo's audio monitor is connected rather than retrying. Without UPower on the system bus
# orvo reads /sys/class/power_supply, only when the engine asks.
set -euo pipefail
seconds="${ORVO_IDLE_SECONDS:-240}"
settle="${ORVO_IDLE_SETTLE:-45}"
runs="${ORVO_IDLE_RUNS:-3}"
counts="${ORVO_IDLE_PROCESSES:-150 1200}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
# shellcheck disable=SC2119
desktop_require
desktop_build orvo
desktop_traps

ticks="$(getconf CLK_TCK)"

# The builds measured: "this" first, then the baseline, if any.
declare -A builds=([this]="$build")
labels="this"
if [ -n "${ORVO_IDLE_BASELINE:-}" ]; then
  [ -x "$ORVO_IDLE_BASELINE/app/orvo" ] || { echo "$(basename "$0"): no $ORVO_IDLE_BASELINE/app/orvo" >&2; exit 1; }
  builds[baseline]="$ORVO_IDLE_BASELINE"
  labels="this baseline"
fi
measured_build="$build"

declare -A results precise
for run in $(seq "$runs"); do
  for count in $counts; do
  for label in $labels; do
  build="${builds[$label]}"
  desktop_start
  # Onboarding done, and a timeout far longer than the run: every application waits for it.
  desktop_write_settings '{"quitTimeout":3600}'
  desktop_start_windows "$windows"
  if command -v pulseaudio >/dev/null 2>&1; then
    pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n --load=module-null-sink \
      --load=module-native-protocol-unix >/dev/null 2>&1 &
    desktop_pids+=("$!")
  fi
  desktop_start_orvo
  desktop_dismiss_menu
  orvo=$orvo_pid
  have="$(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l)"
  for _ in $(seq $(( count > have ? count - have : 0 ))); do
    sleep 3600 &
    desktop_pids+=("$!")
  done
  desktop_sleep "$settle"
  before="$(cpu_ticks "$orvo")"
  before_ns="$(run_ns "$orvo")"
  desktop_sleep "$seconds"
  after="$(cpu_ticks "$orvo")"
  after_ns="$(run_ns "$orvo")"
  ms_per_minute="$(awk -v a="$after" -v b="$before" -v t="$ticks" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) * 1000 / t * 60 / s }')"
  run_ms_per_minute="$(awk -v a="$after_ns" -v b="$before_ns" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / 1e6 * 60 / s }')"
  echo "run $run at ~$count processes, $label build: $(( after - before )) ticks in ${seconds} s = ${ms_per_minute} ms of CPU a minute;" \
       "threads' run time ${run_ms_per_minute} ms a minute" \
       "($(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes on the machine, load $(cut -d' ' -f1 /proc/loadavg))"
  results[$count,$label]+="$ms_per_minute "
  precise[$count,$label]+="$run_ms_per_minute "
  desktop_stop
  done
  done
done
build="$measured_build"

for count in $counts; do
  for label in $labels; do
    echo "median over $runs runs at ~$count processes, $label build (${builds[$label]}):" \
         "$(printf '%s\n' ${results[$count,$label]} | median) ms of CPU a minute (utime + stime)," \
         "$(printf '%s\n' ${precise[$count,$label]} | median) ms a minute of threads' run time"
  done
done
