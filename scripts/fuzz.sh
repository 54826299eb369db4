#!/usr/bin/env bash
# Builds the fuzz targets alone with clang and libFuzzer (build-fuzz/) and runs each one for a
# fixed time from its seed corpus: GVR_FUZZ_SECONDS per target (default 60), GVR_FUZZ_JOBS
# targets at a time (default: half the cores). Any finding (a crash, a sanitizer report, a
# slow input, an out-of-memory) fails the run and prints the path of the input that caused it,
# written to build-fuzz/crashes/<target>/; once fixed, copy it into tests/fuzz/corpus/<target>/,
# where the ordinary test run replays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${GVR_FUZZ_SECONDS:-60}
jobs=${GVR_FUZZ_JOBS:-$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGVR_FUZZ=ON >/dev/null
cmake --build build-fuzz --target fuzz_all -j "${GVR_JOBS:-$(nproc)}"

run_target() {
  local exe=$1 target=${1##*/fuzz_}
  local work=build-fuzz/fuzz-work/$target crashes=build-fuzz/crashes/$target
  local log=build-fuzz/fuzz-$target.log
  mkdir -p "$work" "$crashes"
  if "$exe" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -close_fd_mask=3 \
       -artifact_prefix="$crashes/" "$work" "build-fuzz/fuzz-seeds/$target" >"$log" 2>&1; then
    echo "[fuzz] $target: clean, $(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log") runs in ${seconds}s"
    return 0
  fi
  echo "[fuzz] $target FAILED (log: $log)"
  tail -n 40 "$log" | sed "s/^/[fuzz] $target: /"
  local found
  found=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log")
  if [ -n "$found" ]; then
    echo "[fuzz] $target crasher: $found"
  else
    echo "[fuzz] $target: no input was written; see the log above"
  fi
  return 1
}

targets=()
for exe in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] && [ -f "$exe" ] && targets+=("$exe")
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "[fuzz] no fuzz targets were built"
  exit 1
fi
echo "[fuzz] ${#targets[@]} targets, ${seconds}s each, $jobs at a time"

status=0
running=0
for exe in "${targets[@]}"; do
  run_target "$exe" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || status=1
    running=$((running - 1))
  fi
done
while [ "$running" -gt 0 ]; do
  wait -n || status=1
  running=$((running - 1))
done
if [ $status -ne 0 ]; then
  echo "[fuzz] findings above: each crasher path is printed after its target's log"
fi
exit $status
