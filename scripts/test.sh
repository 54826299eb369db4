#!/usr/bin/env bash
# Builds gvr and its guest programs and runs the whole test suite.
# GVR_SANITIZE=1 builds into build-asan with AddressSanitizer and UBSan; GVR_SANITIZE=thread
# builds into build-tsan with ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs=$(nproc)
if [ "${GVR_SANITIZE:-0}" = "1" ]; then
  dir=build-asan; extra=(-DGVR_SANITIZE=ON)
elif [ "${GVR_SANITIZE:-0}" = "thread" ]; then
  dir=build-tsan; extra=(-DGVR_TSAN=ON)
else
  dir=build; extra=()
fi
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${extra[@]}"
cmake --build "$dir" -j "$jobs"
cd "$dir"
ctest --output-on-failure -j "$jobs" --timeout 600
