#!/usr/bin/env bash
# Builds gvr and its guest programs and runs the whole test suite (GVR_JOBS parallel jobs,
# default: the number of cores).
# Then, in build-tsan, it builds with ThreadSanitizer only the test programs that exercise
# threads (label "tsan": the banded GS back end, the VIF worker, the film player, the black box; the audio ring's
# own test is built with ThreadSanitizer in every build) and runs their tests; a race report fails
# the run. GVR_TSAN_STAGE=0 leaves that stage out.
# GVR_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan; there a single compile
# can take 3.5 GB, so with GVR_JOBS unset the job count is also held to the memory available
# (MemAvailable / 3.5 GB, at least 1). GVR_SANITIZE=thread builds everything into build-tsan
# with ThreadSanitizer and runs the whole suite there.
# Then every fuzz target runs for GVR_FUZZ_SECONDS (default 10; 0 skips the step) through
# scripts/fuzz.sh: a finding fails the run and prints the path of the input that caused it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=${GVR_JOBS:-$(nproc)}
if [ "${GVR_SANITIZE:-0}" = "1" ]; then
  dir=build-asan; extra=(-DGVR_SANITIZE=ON)
  if [ -z "${GVR_JOBS:-}" ]; then
    # 3.5 GB in kB.
    by_memory=$(awk '/^MemAvailable:/ { print int($2 / 3670016) }' /proc/meminfo 2>/dev/null || true)
    if [ -n "$by_memory" ] && [ "$by_memory" -lt "$jobs" ]; then jobs=$by_memory; fi
    if [ "$jobs" -lt 1 ]; then jobs=1; fi
    echo "sanitizer build: $jobs jobs (cores and available memory; GVR_JOBS sets another count)"
  fi
  # Leaks inside third-party libraries (Mesa's renderer, FFmpeg) are theirs, not ours.
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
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
# The threaded parts under ThreadSanitizer, after the plain suite: only the programs the labelled
# tests need are built.
if [ "$dir" = build ] && [ "${GVR_TSAN_STAGE:-1}" != "0" ]; then
  tsan=build-tsan
  # -O1 with line tables only: a quicker build whose reports still name files and lines.
  cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" -DGVR_TSAN=ON -DGVR_BUILD_BENCH=OFF
  cmake --build "$tsan" -j "$jobs" --target test_gs_bande test_vu_dma test_film test_black_box
  rm -rf "$tsan/tsan-reports"; mkdir -p "$tsan/tsan-reports"
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp:log_path=$PWD/$tsan/tsan-reports/report"
  (cd "$tsan" && ctest --output-on-failure -j "$jobs" --timeout 600 -L tsan)
  if [ -n "$(ls -A "$tsan/tsan-reports")" ]; then
    echo "ThreadSanitizer reports:" >&2
    ls "$tsan/tsan-reports" >&2
    exit 1
  fi
  unset TSAN_OPTIONS
fi
fuzz_seconds=${GVR_FUZZ_SECONDS:-10}
if [ "$fuzz_seconds" != "0" ]; then
  GVR_FUZZ_SECONDS=$fuzz_seconds bash scripts/fuzz.sh
fi
