# shellcheck shell=bash
# Sourced by the benchmark scripts after they set $root and $build: the Release build of the targets
# they measure. A folder given to scripts/bench --build (ORVO_BENCH_EXISTING set) is measured as it
# is: nothing is configured or built in it, and a target it lacks or has out of date stops the
# script with the reason, so a figure never comes from a build made behind the user's back.
bench_build() {
  local target log
  if [ -n "${ORVO_BENCH_EXISTING:-}" ]; then
    # A build whose sources are globbed always says it would run CMake again in a dry run, and a dry
    # run stops there. The globs are checked for real (that only marks the build out of date when a
    # file came or went), and the targets against a copy of the manifest, which nothing regenerates.
    local manifest
    manifest="$(mktemp)"
    if [ -f "$build/CMakeFiles/VerifyGlobs.cmake" ]; then
      cmake -P "$build/CMakeFiles/VerifyGlobs.cmake" >/dev/null
      if [ "$build/CMakeFiles/cmake.verify_globs" -nt "$build/build.ninja" ]; then
        echo "$(basename "$0"): sources came or went since $build was configured; build it there, or run without --build" >&2
        exit 1
      fi
    fi
    cp "$build/build.ninja" "$manifest"
    for target in "$@"; do
      if ! log="$(ninja -C "$build" -f "$manifest" -n "$target" 2>&1)"; then
        rm -f "$manifest"
        echo "$(basename "$0"): $build has no target $target: ${log##*$'\n'}" >&2
        exit 1
      fi
      if ! grep -q 'no work to do' <<<"$log"; then
        rm -f "$manifest"
        echo "$(basename "$0"): $target is out of date in $build; build it there, or run without --build" >&2
        exit 1
      fi
    done
    rm -f "$manifest"
    return 0
  fi
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVO_SANITIZE=OFF -DORVO_BUILD_TESTS=OFF -DORVO_BUILD_BENCH=ON >/dev/null
  if ! log="$(cmake --build "$build" ${ORVO_BENCH_JOBS:+-j "$ORVO_BENCH_JOBS"} --target "$@" 2>&1)"; then
    echo "$log" >&2
    exit 1
  fi
}
