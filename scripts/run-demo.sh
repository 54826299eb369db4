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
# The demo's disc image, made by the build; any arguments given replace it (image, seconds).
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
