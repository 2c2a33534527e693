#!/usr/bin/env bash
# The popover's first open as a user meets it: one fresh bench_menubar process per sample (only a
# process's first Quick window loads the scene graph, its shaders and the GL driver), 100 listed
# applications, on a private Xvfb. Two ways, interleaved run by run so that the machine's load
# falls on both alike: the backend orvo chooses (the software scene graph where the machine draws
# GL only on the CPU), and Qt's OpenGL default forced (QSG_RHI_BACKEND=opengl, which orvo leaves
# alone). Prints each run, the medians, resident memory with the popover open, and the ratio.
#   ORVO_BENCH_BUILD  build folder (default: build/bench)
#   ORVO_OPEN_RUNS    runs of each way (default: 7)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
runs="${ORVO_OPEN_RUNS:-7}"
bench="$build/bench/bench_menubar"
[ -x "$bench" ] || { echo "popover_first_open.sh: build $bench first" >&2; exit 1; }
command -v xvfb-run >/dev/null || { echo "popover_first_open.sh: xvfb-run is needed" >&2; exit 1; }

one() { # env assignment or "-"; prints "ms rss_mb software"
  local assign="$1"
  local out
  out="$(env ${assign:+"$assign"} xvfb-run -a "$bench" --benchmark_filter='^BM_PopoverFirstFrameCold/' \
         --benchmark_format=json 2>/dev/null)"
  python3 -c '
import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print("%.1f %.1f %d" % (b["real_time"], b["rss_mb"], b["software_scene_graph"]))' <<<"$out"
}

chosen=(); forced=()
for run in $(seq "$runs"); do
  a="$(one "")"; b="$(one QSG_RHI_BACKEND=opengl)"
  echo "run $run: chosen backend $a | forced OpenGL $b   (ms, RSS MiB, software) load $(cut -d' ' -f1 /proc/loadavg)"
  chosen+=("$a"); forced+=("$b")
done
python3 - "${chosen[@]}" -- "${forced[@]}" <<'PY'
import statistics, sys
args = sys.argv[1:]
cut = args.index("--")
def med(rows, i): return statistics.median(float(r.split()[i]) for r in rows)
chosen, forced = args[:cut], args[cut + 1:]
print("median first open: chosen %.1f ms (RSS %.1f MiB, software=%d), forced OpenGL %.1f ms (RSS %.1f MiB); ratio %.2f" % (
    med(chosen, 0), med(chosen, 1), int(med(chosen, 2)), med(forced, 0), med(forced, 1), med(chosen, 0) / med(forced, 0)))
PY
