#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine is missing, then configures and
# builds Lumacap with a CMake preset (default: "default", into build/; "ci"
# builds the same folder with warnings as errors). Safe to run again:
# apt-get skips what is there, and the build only redoes what changed.
#   ./scripts/setup.sh [preset]
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libspng-dev zlib1g-dev libsimdjson-dev
  libgtest-dev libgmock-dev
  chromium-headless-shell fonts-dejavu-core
  desktop-file-utils appstream lintian dbus man-db groff-base groff util-linux xvfb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: run as root, or install sudo, to install: ${missing[*]}" >&2; exit 1; }
    sudo="sudo"
  fi
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)"
