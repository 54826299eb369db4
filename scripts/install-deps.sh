#!/usr/bin/env bash
# Installs every build, test and run dependency of gvr from Debian's packages.
# Idempotent: when everything is present it changes nothing and only says so.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libsdl2-dev libgl-dev libx11-dev libxext-dev libimgui-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  libsoundtouch-dev libstb-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  xorriso ffmpeg xvfb xauth libxtst6
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "[deps] all dependencies present"
else
  echo "[deps] installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The engine panel's icon font (Font Awesome 6 Free Solid), which Debian does not package: the
# npm tarball of exactly this version, fetched once into the cache folder and accepted only when
# it matches the registry's sha512 integrity value. The build looks for it in the same folder
# (GVR_DEPS_CACHE); without it the panel uses ImGui's default font and no icons.
fa_version=6.1.1
fa_integrity='sha512-J/3yg2AIXc9wznaVqpHVX3Wa5jwKovVF0AMYSnbmcXTiL3PpRPfF58pzWucCwEiCJBp+hCNRLWClTomD8SseKg=='
cache="${GVR_DEPS_CACHE:-$HOME/.cache/gvr}"
fa_dir="$cache/fontawesome-free-$fa_version"
if [ -f "$fa_dir/webfonts/fa-solid-900.ttf" ]; then
  echo "[deps] icon font present: $fa_dir"
elif ! command -v npm >/dev/null 2>&1; then
  echo "[deps] npm missing: the panel's icon font is not fetched"
else
  mkdir -p "$cache"
  work="$(mktemp -d "$cache/fa.XXXXXX")"
  if (cd "$work" && npm pack --silent "@fortawesome/fontawesome-free@$fa_version" >/dev/null 2>&1); then
    tarball="$work/fortawesome-fontawesome-free-$fa_version.tgz"
    actual="sha512-$(openssl dgst -sha512 -binary "$tarball" | base64 -w0)"
    if [ "$actual" = "$fa_integrity" ]; then
      mkdir -p "$work/x"
      tar -xzf "$tarball" -C "$work/x"
      rm -rf "$fa_dir"
      mv "$work/x/package" "$fa_dir"
      echo "[deps] icon font fetched: $fa_dir"
    else
      echo "[deps] icon font tarball fails its integrity check ($actual): not used" >&2
    fi
  else
    echo "[deps] icon font not fetched (no network?): the panel runs without icons"
  fi
  rm -rf "$work"
fi
