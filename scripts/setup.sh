#!/usr/bin/env bash
# Installs what building and testing Brivalto needs on a Debian 12 machine.
# Idempotent: packages already present are skipped, and nothing runs when all are there.
# Usage: scripts/setup.sh [--windows]   (--windows adds the mingw-w64 cross toolchain and Wine)
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config patch
    juce-modules-source
    libx11-dev libxtst-dev libxext-dev libxrandr-dev libxinerama-dev libxcursor-dev libxcomposite-dev libxrender-dev
    libfreetype-dev libfontconfig1-dev libasound2-dev
    libgtest-dev googletest libbenchmark-dev
    xvfb xauth python3
    fonts-dejavu-core libpng-dev zlib1g-dev
)
if [[ "${1:-}" == "--windows" ]]; then
    packages+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
               libz-mingw-w64-dev wine64 wine dpkg-dev binutils-mingw-w64-x86-64)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]} == 0)); then
    exit 0
fi

echo "setup: installing ${missing[*]}"
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
