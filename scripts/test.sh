#!/usr/bin/env bash
# Builds gvr and its guest programs and runs the whole test suite (GVR_JOBS parallel jobs,
# default: the number of cores).
# GVR_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan; GVR_SANITIZE=thread
# builds into build-tsan with ThreadSanitizer.
# Then every fuzz target runs for GVR_FUZZ_SECONDS (default 10; 0 skips the step) through
# scripts/fuzz.sh: a finding fails the run and prints the path of the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${GVR_JOBS:-$(nproc)}
if [ "${GVR_SANITIZE:-0}" = "1" ]; then
  dir=build-asan; extra=(-DGVR_SANITIZE=ON)
elif [ "${GVR_SANITIZE:-0}" = "thread" ]; then
  dir=build-tsan; extra=(-DGVR_TSAN=ON)
else
  dir=build; extra=()
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
cmake --build "$dir" -j "$jobs"
if [ "$dir" = build-tsan ]; then
  rm -rf "$dir/tsan-reports"; mkdir -p "$dir/tsan-reports"
  # For the tests that set no options of their own.
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:log_path=$PWD/$dir/tsan-reports/report"
fi
(cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600)
# Programs the tests start end by _Exit, which keeps ThreadSanitizer's exit code from marking a
# race: every process writes its reports into build-tsan/tsan-reports, and any report fails the run.
if [ "$dir" = build-tsan ] && [ -n "$(ls -A "$dir/tsan-reports")" ]; then
  echo "ThreadSanitizer reports:" >&2
  ls "$dir/tsan-reports" >&2
  exit 1
fi
fuzz_seconds=${GVR_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" != "0" ]; then
  GVR_FUZZ_SECONDS=$fuzz_seconds bash scripts/fuzz.sh
fi
