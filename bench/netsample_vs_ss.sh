#!/usr/bin/env bash
# Times one orvo-netsample sample (Release build) against `ss -tinp` with 5,000 TCP sockets open
# over loopback (2,500 connections held by one process started here). Prints both mean times,
# their ratio, and the CPU time of one steady-state sample of a running orvo-netsample.
#   ORVO_BENCH_BUILD    build folder (default: build/bench)
#   ORVO_BENCH_SOCKETS  sockets to hold open (default: 5000)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${ORVO_BENCH_BUILD:-$root/build/bench}"
sockets="${ORVO_BENCH_SOCKETS:-5000}"

for tool in hyperfine ss python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "netsample_vs_ss.sh: $tool is not installed" >&2
    exit 1
  fi
done

export CCACHE_DIR="${CCACHE_DIR:-$root/build/ccache}"
# shellcheck source=bench/bench_build.sh
. "$root/bench/bench_build.sh"
bench_build orvo-netsample
sampler="$build/netsample/orvo-netsample"

holder=""
ready="$(mktemp)"
json="$(mktemp)"
cleanup() {
  if [ -n "$holder" ]; then
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true
  fi
  rm -f "$ready" "$json"
}
trap cleanup EXIT

ulimit -n $((sockets + 256))
python3 - "$((sockets / 2))" "$ready" <<'PY' &
import socket, sys, time
pairs, ready = int(sys.argv[1]), sys.argv[2]
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(1024)
held = []
for _ in range(pairs):
    client = socket.create_connection(listener.getsockname())
    server, _ = listener.accept()
    client.sendall(b"x" * 1024)
    server.recv(1024)
    held += [client, server]
open(ready, "w").write("ready")
time.sleep(3600)
PY
holder=$!
while [ ! -s "$ready" ]; do
  kill -0 "$holder" 2>/dev/null || { echo "netsample_vs_ss.sh: the socket holder failed" >&2; exit 1; }
  sleep 0.2
done
echo "established TCP sockets: $(ss -Htn state established | wc -l)"

hyperfine --warmup 3 -N --export-json "$json" -n orvo-netsample -n "ss -tinp" \
  "$sampler --count 1" 'ss -tinp' >/dev/null

python3 - "$json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
ours, ss = r["orvo-netsample"]["mean"], r["ss -tinp"]["mean"]
print(f"orvo-netsample, one sample: {ours * 1000:.2f} ms (user {r['orvo-netsample']['user'] * 1000:.2f} ms, system {r['orvo-netsample']['system'] * 1000:.2f} ms)")
print(f"ss -tinp:                   {ss * 1000:.2f} ms (user {r['ss -tinp']['user'] * 1000:.2f} ms, system {r['ss -tinp']['system'] * 1000:.2f} ms)")
print(f"ratio (orvo-netsample / ss): {ours / ss:.3f}")
PY

# A running sampler keeps its socket owners: the CPU time of 500 samples 10 ms apart, per sample.
python3 - "$sampler" <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1], "--count", "500", "--interval", "0.01"], stdout=subprocess.DEVNULL, check=True)
usage = resource.getrusage(resource.RUSAGE_CHILDREN)
print(f"steady-state sample (CPU time): {(usage.ru_utime + usage.ru_stime) * 1000 / 500:.3f} ms")
PY
