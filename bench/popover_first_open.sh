#!/usr/bin/env bash
# The popover's first open as a user meets it, with 100 listed applications that are installed
# desktop entries with icons, on a private Xvfb desktop with openbox and a tray (tint2)
# (bench/desktop_session.sh). The figures compared are like with like:
#   - the user's request to a window on the desktop, both timed from the launch of a process to
#     the first top-level window mapped after it (bench/floor/LaunchToMap.cpp): for orvo, the
#     request `orvo orvo://ui/toggle` handed to an orvo that runs with the 100 applications (a
#     window each) and has let go of its popover's view (closed for more than 30 s), so the view
#     is built again as at a first open; for the anchor, `rofi -show drun -show-icons` over the same
#     100 entries, a whole launch (when rofi is installed). rofi draws as it maps; Qt Quick draws
#     after the map, so orvo's first frame after its show request (its own log line) is printed
#     beside it and that figure is held to the goal;
#   - the real orvo's show request to first frame at its start-up (the menu bar it opens 0.8 s
#     after start, in a fresh process: Qt Quick loaded for the first time), from its log, with
#     the rows it drew and its resident memory then: no anchor times the same thing, so it is
#     printed alone;
#   - a harness that skips orvo's start-up (bench_menubar: a fresh process that shows the popover
#     at once), with the backend orvo chooses and with Qt's OpenGL default forced
#     (QSG_RHI_BACKEND=opengl): compared with each other only, to choose the backend.
# Each way runs afresh each run, interleaved run by run with the order rotated, so that the
# machine's load falls on all alike.
#   ORVO_BENCH_BUILD     build folder (default: build/bench)
#   ORVO_BENCH_EXISTING  set: measure the build in that folder as it is (scripts/bench --build)
#   ORVO_OPEN_RUNS       runs of each way (default: 7)
#   ORVO_BENCH_BEFORE    another build folder whose bench_menubar runs as a fourth way, unbuilt (the
#                        build of the commit before a change), for a before-and-after figure of one run
set -euo pipefail
runs="${ORVO_OPEN_RUNS:-7}"
before="${ORVO_BENCH_BEFORE:-}"
apps=100

# shellcheck source=bench/desktop_session.sh
. "$(dirname "${BASH_SOURCE[0]}")/desktop_session.sh"
desktop_require python3 tint2 xdotool
desktop_build bench_menubar orvo
desktop_traps
bench="$build/bench/bench_menubar"
if [ -n "$before" ]; then
  [ -x "$before/bench/bench_menubar" ] || { echo "popover_first_open.sh: no $before/bench/bench_menubar" >&2; exit 1; }
fi
desktop_map_timer
rofi="$(command -v rofi || true)"
[ -n "$rofi" ] || echo "popover_first_open.sh: rofi is not installed; the anchor is left out (apt-get install rofi)" >&2

desktop_start
desktop_start_tray tint2
# The entries and their icons (48 px PNGs of the hicolor theme, a colour each), where both programs
# look for installed applications.
python3 - "$XDG_DATA_HOME" "$apps" <<'PY'
import os, struct, sys, zlib
data, count = sys.argv[1], int(sys.argv[2])
icons = os.path.join(data, "icons", "hicolor", "48x48", "apps")
os.makedirs(icons, exist_ok=True)
def png(path, rgb):
    size = 48
    rows = b"".join(b"\0" + bytes(rgb) * size for _ in range(size))
    chunk = lambda kind, body: struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
for i in range(count):
    png(os.path.join(icons, f"orvo-bench-app-{i}.png"), ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256))
    with open(os.path.join(data, "applications", f"org.orvo.bench.App{i}.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Benchmark Application {i}\nExec=true\nIcon=orvo-bench-app-{i}\n"
                f"StartupWMClass=BenchApp{i}\n")
PY
export ORVO_BENCH_ENTRY_PREFIX=org.orvo.bench.App
# The applications of those entries running, one window each, for the real orvo to list.
for i in $(seq 0 $((apps - 1))); do
  "$window_app" --wm-class "bench-app-$i" "BenchApp$i" --title "Benchmark app $i" >"$desktop_work/window-$i.out" 2>&1 &
  desktop_pids+=("$!")
done
for i in $(seq 0 $((apps - 1))); do
  desktop_wait_for_text "$desktop_work/window-$i.out" ready 100 || desktop_fail "test window $i was not mapped"
done
desktop_write_settings '{"quitTimeout":3600,"enableExternalControl":true}'

# $1: "chosen", "opengl", "orvo" or "rofi". Prints for rofi "launch-to-map-ms"; for
# bench_menubar "launch-to-map-ms show-to-first-frame-ms rss-mb software launch-to-first-frame-ms";
# for the real orvo "start-up-show-to-first-frame-ms rss-mb rows request-to-map-ms
# request-show-to-first-frame-ms".
one() {
  local way="$1" mapped="$desktop_work/mapped" out
  case "$way" in
    orvo)
      local line rows startup rss frames
      desktop_start_orvo
      desktop_wait_for_text "$desktop_work/orvo.err" '\[menubar\] first frame after' 300 || desktop_fail "orvo drew no menu bar"
      line="$(grep -m1 '\[menubar\] first frame after' "$desktop_work/orvo.err")"
      rows="$(sed -E 's/.*, ([0-9]+) rows\).*/\1/' <<<"$line")"
      [ "$rows" -ge "$apps" ] || desktop_fail "orvo's first menu bar showed $rows rows, not the $apps applications: $line"
      startup="$(sed -E 's/.*first frame after ([0-9.]+) ms.*/\1/' <<<"$line")"
      rss="$(awk '{ printf "%.1f", $1 / 1024 }' <<<"$(resident_kib "$orvo_pid")")"
      desktop_menu_is 1 || desktop_fail "orvo's start-up menu bar is not on the desktop"
      xdotool key Escape
      desktop_menu_is 0 || desktop_fail "Escape did not close orvo's menu bar"
      # Closed for longer than the 30 s after which the popover lets go of its view.
      desktop_sleep 32
      frames="$(grep -c '\[menubar\] first frame after' "$desktop_work/orvo.err")"
      "$map_timer" "$mapped" 20 2 -- "$build/app/orvo" orvo://ui/toggle >/dev/null 2>&1 || desktop_fail "orvo's popover did not map on request"
      desktop_wait_for_text "$desktop_work/orvo.err" '\[menubar\] first frame after' 300
      for _ in $(seq 300); do
        [ "$(grep -c '\[menubar\] first frame after' "$desktop_work/orvo.err")" -gt "$frames" ] && break
        sleep 0.1
      done
      line="$(grep '\[menubar\] first frame after' "$desktop_work/orvo.err" | sed -n "$((frames + 1))p")"
      [ -n "$line" ] || desktop_fail "orvo drew no popover on request"
      grep -q '(new view' <<<"$line" || desktop_fail "orvo's popover kept its view; the request did not build it again: $line"
      echo "$startup $rss $rows $(cat "$mapped") $(sed -E 's/.*first frame after ([0-9.]+) ms.*/\1/' <<<"$line")"
      kill "$orvo_pid"
      wait "$orvo_pid" 2>/dev/null || true
      orvo_pid=""
      ;;
    rofi)
      "$map_timer" "$mapped" 20 1 -- "$rofi" -show drun -show-icons >/dev/null 2>&1 || desktop_fail "rofi showed no window"
      cat "$mapped"
      ;;
    *)
      local backend=() program="$bench"
      [ "$way" = opengl ] && backend=(QSG_RHI_BACKEND=opengl)
      [ "$way" = before ] && program="$before/bench/bench_menubar"
      local launched="$EPOCHREALTIME"
      # The figures go to a file: the console keeps the benchmarks' own reporter.
      out="$desktop_work/bench.json"
      env "${backend[@]}" "$map_timer" "$mapped" 60 0 -- "$program" --benchmark_filter='^BM_PopoverFirstFrameCold/' \
          --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>"$desktop_work/orvo.err" \
        || desktop_fail "bench_menubar showed no popover ($way): status $?, mapped after $(cat "$mapped" 2>/dev/null) ms"
      python3 -c '
import json, sys
b = json.loads(sys.stdin.read())["benchmarks"][0]
print("%s %.1f %.1f %d %.1f" % (sys.argv[1], b["real_time"], b["rss_mb"], b["software_scene_graph"],
                                 b["first_frame_unix_ms"] - float(sys.argv[2]) * 1000))' "$(cat "$mapped")" "$launched" <"$out"
      ;;
  esac
}

ways=(chosen opengl orvo)
[ -n "$rofi" ] && ways+=(rofi)
[ -n "$before" ] && ways+=(before)
declare -A results
echo "== popover first open: $apps installed applications with icons, openbox and tint2, a fresh process each"
echo "   (rofi: ms from launch to map; harness: ms from launch to map, show request to first frame, RSS MiB, software, launch to first frame;"
echo "    orvo: start-up show request to first frame ms, RSS MiB, rows, request to map ms, request's show to first frame ms)"
for run in $(seq "$runs"); do
  shift_by=$(( (run - 1) % ${#ways[@]} ))
  order=("${ways[@]:shift_by}" "${ways[@]:0:shift_by}")
  line="run $run:"
  for way in "${order[@]}"; do
    value="$(one "$way")"
    results[$way]+="$value;"
    line+=" $way [$value]"
  done
  echo "$line; load $(cut -d' ' -f1 /proc/loadavg)"
done
python3 - "${results[chosen]}" "${results[opengl]}" "${results[rofi]:-}" "${results[before]:-}" "${results[orvo]}" <<'PY'
import statistics, sys
def rows(text): return [r.split() for r in text.split(";") if r.strip()]
def med(rs, i): return statistics.median(float(r[i]) for r in rs)
chosen, opengl, rofi, before, orvo = rows(sys.argv[1]), rows(sys.argv[2]), rows(sys.argv[3]), rows(sys.argv[4]), rows(sys.argv[5])
line = "median request to map: orvo orvo://ui/toggle %.1f ms (its show request to first frame %.1f ms)" % (med(orvo, 3), med(orvo, 4))
if rofi:
    line += ", rofi -show drun (a whole launch) %.1f ms; orvo / rofi %.2f, orvo's first frame / rofi's map %.2f" % (
        med(rofi, 0), med(orvo, 3) / med(rofi, 0), med(orvo, 4) / med(rofi, 0))
print(line)
print("median show request to first frame of the real orvo at start-up (fresh process, no anchor): %.1f ms (RSS %.1f MiB, %d rows)" % (
    med(orvo, 0), med(orvo, 1), int(med(orvo, 2))))
print("harness (bench_menubar, no orvo start-up), median show request to first frame: chosen %.1f ms (RSS %.1f MiB, software=%d),"
      " forced OpenGL %.1f ms (RSS %.1f MiB); chosen / OpenGL %.2f; launch to map: chosen %.1f ms, OpenGL %.1f ms" % (
    med(chosen, 1), med(chosen, 2), int(med(chosen, 3)), med(opengl, 1), med(opengl, 2), med(chosen, 1) / med(opengl, 1),
    med(chosen, 0), med(opengl, 0)))
if before:
    print("harness of the build before: show request to first frame %.1f ms (launch to first frame %.1f ms); this build / before %.2f" % (
        med(before, 1), med(before, 4), med(chosen, 1) / med(before, 1)))
PY
