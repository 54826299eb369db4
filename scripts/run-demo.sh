#!/usr/bin/env bash
# Builds gvr and runs the demo guest program in a window (under Xvfb when there is no display).
# Only what the demo needs is built: gvr (the translator, the demo's guest program and its VU1
# microprogram come with it) and the demo's disc image with its IOP module; the tests and
# benchmarks are left to scripts/test.sh. GVR_JOBS parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "${GVR_JOBS:-$(nproc)}" --target gvr guest_demo_disc

gvr=build/gvr
# The demo runs from its own folder, build/demo: its memory card (mc0) and CD root are there, so
# its save does not land on the card the other guest programs of build/guest share. Its disc
# image is the build's; any arguments given replace it (image, seconds, then the demo's frame
# count: 0 runs until the window is closed, e.g. build/guest/demo.iso 0 0).
mkdir -p build/demo
cp build/guest/demo.elf build/demo/demo.elf
rm -rf build/demo/DEMO && cp -r build/guest/DEMO build/demo/DEMO
demo=build/demo/demo.elf
[ $# -gt 0 ] || set -- build/guest/demo.iso
export GVR_FINESTRA=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$gvr" "$demo" "$@"
fi
exec "$gvr" "$demo" "$@"
