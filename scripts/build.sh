#!/usr/bin/env bash
# Builds the Brivalto VST3 plug-in (release, link-time optimised, stripped) and installs the
# bundle where Linux hosts look for it: ~/.vst3/Brivalto.vst3, with the licence and the
# third-party notices in Contents/Resources.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DBRIVALTO_LTO=ON -DBRIVALTO_STRIP=ON -DBRIVALTO_TESTS=OFF -DBRIVALTO_BENCH=OFF
cmake --build "$build_dir" --target Brivalto_VST3 Brivalto_bundle_resources -j "$(nproc)"

bundle="$build_dir/Brivalto_artefacts/Release/VST3/Brivalto.vst3"
destination="${HOME}/.vst3"
mkdir -p "$destination"
rm -rf "$destination/Brivalto.vst3"
cp -R "$bundle" "$destination/"
scripts/check-bundle.sh --stripped "$destination/Brivalto.vst3"
binary="$destination/Brivalto.vst3/Contents/x86_64-linux/Brivalto.so"
echo "Installed $destination/Brivalto.vst3 ($(stat -c %s "$binary") bytes, stripped)"
