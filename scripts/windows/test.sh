#!/usr/bin/env bash
# Builds the Windows x64 plug-in with mingw-w64 and runs its tests under Wine.
#
#   scripts/windows/test.sh            (build tree: build/windows; BRIVALTO_JOBS=N to set -j)
#
# Steps: static libpng/libjpeg from Debian's sources (once, cached in the build tree), configure
# with the mingw toolchain, build the release bundle (-O3, stripped DLL, licence and notices in
# Contents/Resources) and the Windows test programs, then CTest on that bundle: the DLL's exports
# and import table, the notices against the link line, the host harness and the install check
# under Wine. Prints a summary with the times and the DLL's size; exits non-zero on any failure.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$repo/build/windows
cpus=$(nproc 2>/dev/null || echo 2)
jobs=${BRIVALTO_JOBS:-$((cpus < 4 ? cpus : 4))}
export BRIVALTO_JOBS=$jobs

"$repo/scripts/setup.sh" --windows

t0=$(date +%s)
"$repo/scripts/windows/build-image-libs.sh" "$build"
t1=$(date +%s)

cmake -S "$repo" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DBRIVALTO_TESTS=ON \
    -DBRIVALTO_BENCH=OFF \
    -DBRIVALTO_LTO=ON \
    -DBRIVALTO_STRIP=ON
cmake --build "$build" -j "$jobs"
t2=$(date +%s)

dll=$(find "$build/Brivalto_artefacts" -path '*/Brivalto.vst3/Contents/x86_64-win/Brivalto.vst3' -type f | head -n1)
[[ -n "$dll" ]] || { echo "windows: the plug-in DLL was not built" >&2; exit 1; }
bundle=${dll%/Contents/x86_64-win/Brivalto.vst3}

# The bundle is the release bundle as it ships (optimised, the DLL stripped by the
# build, licence and notices in Contents/Resources); the tests below load this very DLL.
dll_size=$(stat -c %s "$dll")

# The versions that ship, and whether the newest listed could not be built.
image_libs=$("$repo/scripts/windows/image-libs-versions.sh" "$build")
older=
[[ "$image_libs" == *"NOT the newest"* ]] && older="; image libs older than the newest listed (see above)"

set +e
ctest --test-dir "$build" --output-on-failure --no-tests=error
status=$?
set -e
t3=$(date +%s)

cat <<EOF

==================== Windows x64 build (mingw-w64, tested under Wine) ====================
release bundle: ${bundle#"$repo"/}
plug-in DLL   : $dll_size bytes ($((dll_size / 1024)) KiB), release build, stripped
image libs    : $((t1 - t0)) s, $image_libs
configure+build: $((t2 - t1)) s with -j$jobs
tests         : $((t3 - t2)) s
total         : $((t3 - t0)) s
result        : $([[ $status -eq 0 ]] && echo "all Windows tests passed" || echo "FAILED (ctest status $status)")$older
==========================================================================================
EOF
exit "$status"
