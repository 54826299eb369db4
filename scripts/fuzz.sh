#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer (build-fuzz/) and runs each one for a fixed
# time from its seed corpus: GVR_FUZZ_SECONDS per target (default 60). Inputs that crash are
# written to build-fuzz/crashes/<target>/; copy them into tests/fuzz/corpus/<target>/ once fixed,
# where the ordinary test run replays them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
seconds=${GVR_FUZZ_SECONDS:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DGVR_FUZZ=ON
cmake --build build-fuzz -j "$(nproc)"
status=0
for exe in build-fuzz/tests/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  target=${exe##*/fuzz_}
  seeds=build-fuzz/fuzz-seeds/$target
  work=build-fuzz/fuzz-work/$target
  crashes=build-fuzz/crashes/$target
  mkdir -p "$work" "$crashes"
  echo "[fuzz] $target for ${seconds}s"
  if ! "$exe" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=20 -close_fd_mask=3 \
       -artifact_prefix="$crashes/" "$work" "$seeds" >"build-fuzz/fuzz-$target.log" 2>&1; then
    echo "[fuzz] $target FAILED (see build-fuzz/fuzz-$target.log and $crashes)"
    tail -n 30 "build-fuzz/fuzz-$target.log"
    status=1
  fi
done
exit $status
