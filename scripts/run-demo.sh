#!/usr/bin/env bash
# Builds gvr and runs the demo guest program in a window (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

gvr=build/gvr
demo=build/guest/demo.elf
[ -f "$demo" ] || demo=build/guest/hello.elf
# The demo runs from its own folder, build/demo: its memory card (mc0) and CD root are there, so
# its save does not land on the card the other guest programs of build/guest share. Its disc
# image is the build's; any arguments given replace it (image, seconds, then the demo's frame
# count: 0 runs until the window is closed, e.g. build/guest/demo.iso 0 0).
if [ "$demo" = build/guest/demo.elf ]; then
  mkdir -p build/demo
  cp build/guest/demo.elf build/demo/demo.elf
  rm -rf build/demo/DEMO && cp -r build/guest/DEMO build/demo/DEMO
  demo=build/demo/demo.elf
fi
[ $# -gt 0 ] || set -- build/guest/demo.iso
if [ ! -x "$gvr" ]; then
  echo "[gvr] built the guest programs ($demo); the runtime that runs them is not in this build yet"
  exit 0
fi
export GVR_FINESTRA=1
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x720x24" "$gvr" "$demo" "$@"
fi
exec "$gvr" "$demo" "$@"
