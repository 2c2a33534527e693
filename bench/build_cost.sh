#!/usr/bin/env bash
# What building costs a new user and CI, each from a fresh clone with an empty compiler cache.
#
#   bench/build_cost.sh first-run      `scripts/run` pinned to 4 cores, from its start to the moment
#                                      orvo's first window (the onboarding window of a new user) is
#                                      mapped on a private desktop; also the CPU time spent by then
#   bench/build_cost.sh test-command   `scripts/test` pinned to 2 cores (ORVO_JOBS=2): its CPU time
#                                      (user + system of every process it waited for), its wall time,
#                                      the passed and failed counts and the tests that needed their retry
#
# Each run clones the commit into a fresh folder (so nothing of this checkout's build or cache is
# reused), runs there with a compiler cache of its own that starts empty, and removes the folder.
# Prints every run and the median of each figure, with the machine's load before and after.
#
#   ORVO_BUILD_COST_REV      the commit to measure (default: HEAD; commit what you measure)
#   ORVO_BUILD_COST_ANCHOR   another commit measured in the same rounds, in turn with it, the order
#                            swapped every round (say, the commit before a change)
#   ORVO_BUILD_COST_RUNS     runs of each (default: 3)
#   ORVO_BUILD_COST_CORES    the cores to pin to (default: 0-3 for first-run, 0-1 for test-command)
#   ORVO_BUILD_COST_DIR      where the clones go (default: /var/tmp); a test build takes about 8 GB
#
# The issue's figures are taken on a quiet machine; on a busy one, wall times grow with the load and
# only the CPU times of runs made in the same rounds compare.
set -euo pipefail
mode="${1:-}"
case "$mode" in
  first-run) default_cores="0-3" ;;
  test-command) default_cores="0-1" ;;
  *) echo "usage: bench/build_cost.sh first-run|test-command" >&2; exit 2 ;;
esac
runs="${ORVO_BUILD_COST_RUNS:-3}"
cores="${ORVO_BUILD_COST_CORES:-$default_cores}"
parent="${ORVO_BUILD_COST_DIR:-/var/tmp}"

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require taskset git
desktop_traps

rev="$(git -C "$root" rev-parse --verify "${ORVO_BUILD_COST_REV:-HEAD}^{commit}")"
anchor=""
[ -z "${ORVO_BUILD_COST_ANCHOR:-}" ] || anchor="$(git -C "$root" rev-parse --verify "$ORVO_BUILD_COST_ANCHOR^{commit}")"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ] && [ -z "${ORVO_BUILD_COST_REV:-}" ]; then
  echo "build_cost.sh: this checkout has uncommitted changes; the clone measures $(git -C "$root" log -1 --format='%h %s' "$rev")" >&2
fi

clone=""
cleanup_clone() { if [ -n "$clone" ]; then rm -rf "$clone"; fi; clone=""; }
trap 'cleanup_clone; desktop_stop' EXIT

# A fresh clone of commit $1 in $clone.
fresh_clone() {
  clone="$(mktemp -d "$parent/orvo-build-cost.XXXXXX")"
  git clone -q --no-hardlinks "$root" "$clone/src"
  git -C "$clone/src" checkout -q "$1"
}

# CPU seconds of process $1 and of every child it has waited for (they survive its exec).
tree_cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13 + $14 + $15) / hz }' "/proc/$1/stat"
}

# A first run of commit $1: sets run_wall and run_cpu.
first_run() {
  fresh_clone "$1"
  desktop_start
  # desktop_start made HOME and XDG_CACHE_HOME fresh, so scripts/run's compiler cache is empty.
  local started="$EPOCHREALTIME" pid _
  env -u CCACHE_DIR taskset -c "$cores" "$clone/src/scripts/run" >"$desktop_work/run.out" 2>"$desktop_work/run.err" &
  pid=$!
  orvo_pid=$pid
  desktop_pids+=("$pid")
  # scripts/run ends by replacing itself with orvo, so the first window carries its process id.
  for _ in $(seq 72000); do
    kill -0 "$pid" 2>/dev/null || { tail -n 20 "$desktop_work/run.err" >&2; desktop_fail "scripts/run ended before a window showed"; }
    if wmctrl -lp 2>/dev/null | awk -v p="$pid" '$3 == p { found = 1 } END { exit !found }'; then
      run_wall="$(awk -v a="$EPOCHREALTIME" -v b="$started" 'BEGIN { printf "%.1f", a - b }')"
      run_cpu="$(tree_cpu_seconds "$pid")"
      desktop_stop
      cleanup_clone
      return 0
    fi
    sleep 0.1
  done
  desktop_fail "no window of orvo within two hours"
}

# The test command of commit $1: sets run_wall, run_cpu, run_counts and run_retried.
test_command() {
  fresh_clone "$1"
  local out="$clone/test.out" times="$clone/test.time" status=0
  (
    export CCACHE_DIR="$clone/ccache" ORVO_JOBS=2
    cd "$clone/src"
    taskset -c "$cores" /usr/bin/time -f '%e %U %S' -o "$times" scripts/test >"$out" 2>&1
  ) || status=$?
  # time writes a line of its own before the figures when the command failed.
  read -r run_wall user system < <(tail -n 1 "$times")
  run_cpu="$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.1f", u + s }')"
  run_counts="$(grep -E '^[0-9]+% tests passed' "$out" | tail -n1)"
  [ -n "$run_counts" ] || { tail -n 30 "$out" >&2; echo "build_cost.sh: the test command ended ($status) before its tests ran" >&2; exit 1; }
  run_retried="$(sed -n '/^Tests that passed only on their retry:/,$p' "$out" | tail -n +2 | sed 's/^ *//' | paste -sd, -)"
  # The clone goes, so what failed is told here, and the whole output kept beside the clones.
  if [ "$status" -ne 0 ]; then
    sed -n '/^The following tests FAILED:/,/^Errors while running/p' "$out" >&2
    cp "$out" "$parent/orvo-build-cost-$(git -C "$clone/src" rev-parse --short HEAD)-$(date +%s).log"
  fi
  cleanup_clone
}

declare -A walls cpus
labels="this"
[ -z "$anchor" ] || labels="this anchor"
declare -A revs=([this]="$rev" [anchor]="$anchor")
echo "== $mode, $runs runs, cores $cores: this $(git -C "$root" log -1 --format='%h %s' "$rev")"
[ -z "$anchor" ] || echo "   anchor $(git -C "$root" log -1 --format='%h %s' "$anchor")"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
for round in $(seq "$runs"); do
  order="$labels"
  if [ -n "$anchor" ] && [ $((round % 2)) -eq 0 ]; then order="anchor this"; fi
  for label in $order; do
    if [ "$mode" = first-run ]; then
      first_run "${revs[$label]}"
      echo "round $round $label: first window after $run_wall s, $run_cpu CPU-s by then"
    else
      test_command "${revs[$label]}"
      echo "round $round $label: $(awk -v c="$run_cpu" 'BEGIN { printf "%.1f", c / 60 }') CPU-min, $(awk -v w="$run_wall" 'BEGIN { printf "%.1f", w / 60 }') min wall; $run_counts; retried: ${run_retried:-none}"
    fi
    walls[$label]+="$run_wall "
    cpus[$label]+="$run_cpu "
  done
done
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.1f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for label in $labels; do
  if [ "$mode" = first-run ]; then
    echo "median $label: first window after $(median <<<"${walls[$label]}") s, $(median <<<"${cpus[$label]}") CPU-s"
  else
    echo "median $label: $(median <<<"${cpus[$label]}" | awk '{ printf "%.1f", $1 / 60 }') CPU-min, $(median <<<"${walls[$label]}" | awk '{ printf "%.1f", $1 / 60 }') min wall"
  fi
done
