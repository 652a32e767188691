#!/usr/bin/env bash
# Builds static mingw-w64 libpng and libjpeg for the Windows cross build of Brivalto.
#
# Debian's JUCE has its bundled image libraries removed and there are no mingw packages of
# libpng or libjpeg-turbo, so both are built here from Debian's own source packages, fetched
# with `apt-get source` through a private deb-src list (the machine's apt configuration is left
# untouched). zlib comes from the libz-mingw-w64-dev package.
#
# Result: <build>/deps/{include,lib} with libpng16.a and libjpeg.a. Runs once; later calls
# return at once while the stamp file matches. The stamp file (<build>/deps/.image-libs-done)
# records, one line per source package, "<package> <version built> <newest version listed>":
# the two differ when the archive could not serve the newest one, and the summary says so.
#
# Usage: scripts/windows/build-image-libs.sh [BUILD_DIR]   (default: build/windows)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$repo/build/windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
deps=$build/deps
stamp=$deps/.image-libs-done
jobs=${BRIVALTO_JOBS:-2}

source_packages=(libpng1.6 libjpeg-turbo)
toolchain=$repo/cmake/mingw-w64-x86_64.cmake
# Bump when the build recipe below changes, so cached trees are rebuilt.
recipe=2

if [[ -f "$stamp" && "$(head -n1 "$stamp")" == "recipe $recipe" &&
      -f "$deps/lib/libpng16.a" && -f "$deps/lib/libjpeg.a" ]]; then
    echo "image libs: up to date in $deps"
    exit 0
fi

echo "image libs: building static mingw libpng and libjpeg in $deps"
start=$(date +%s)
rm -rf "$deps"
mkdir -p "$deps/src" "$deps/apt/lists/partial" "$deps/apt/cache/archives/partial"

# ---------------------------------------------------------------------------------------------
# Private deb-src list: same archive URIs, suites and components as the machine's own deb lines.
python3 - "$deps/apt/sources.list" <<'EOF'
import glob, re, sys

out = []

def add(uri, suite, comps, signed_by):
    opt = f" [signed-by={signed_by}]" if signed_by else ""
    line = f"deb-src{opt} {uri} {suite} {' '.join(comps)}".rstrip()
    if line not in out:
        out.append(line)

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    text = open(path, encoding="utf-8").read()
    for stanza in re.split(r"\n\s*\n", text):
        fields, key = {}, None
        for raw in stanza.splitlines():
            if raw.startswith("#") or not raw.strip():
                continue
            if raw[0] in " \t" and key:          # continuation line
                fields[key] += " " + raw.strip()
                continue
            key, _, value = raw.partition(":")
            key = key.strip().lower()
            fields[key] = value.strip()
        if "deb" not in fields.get("types", "").split():
            continue
        if fields.get("enabled", "yes").lower() == "no":
            continue
        signed = fields.get("signed-by", "")
        if "\n" in signed or "BEGIN PGP" in signed:
            signed = ""                          # inline key: fall back to the trusted keyrings
        for uri in fields.get("uris", "").split():
            for suite in fields.get("suites", "").split():
                add(uri, suite, fields.get("components", "").split(), signed)

one_line = ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list"))
for path in one_line:
    try:
        lines = open(path, encoding="utf-8").read().splitlines()
    except OSError:
        continue
    for raw in lines:
        raw = raw.split("#", 1)[0].strip()
        m = re.match(r"^deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(\S+)\s*(.*)$", raw)
        if not m:
            continue
        signed = ""
        if m.group(1):
            s = re.search(r"signed-by=(\S+)", m.group(1).strip("[] "))
            signed = s.group(1) if s else ""
        add(m.group(2), m.group(3), m.group(4).split(), signed)

if not out:
    sys.exit("image libs: no deb entries found in /etc/apt/sources.list(.d)")
open(sys.argv[1], "w").write("\n".join(out) + "\n")
EOF

apt_opts=(
    -o Dir::Etc::SourceList="$deps/apt/sources.list"
    -o Dir::Etc::SourceParts=/nonexistent
    -o Dir::State::Lists="$deps/apt/lists"
    -o Dir::Cache="$deps/apt/cache"
    -o Dir::Cache::pkgcache=
    -o Dir::Cache::srcpkgcache=
    -o Acquire::Languages=none
    -o APT::Sandbox::User="$(id -un)"
)
apt-get "${apt_opts[@]}" -q update >"$deps/apt/update.log" 2>&1 ||
    { cat "$deps/apt/update.log"; echo "image libs: apt-get update (deb-src) failed" >&2; exit 1; }
# Newest version first; an archive that lists a source version but cannot serve its files (seen
# on mirrors of the security suite) falls back to the next one.
fetched_versions=()
for pkg in "${source_packages[@]}"; do
    mapfile -t versions < <(apt-cache "${apt_opts[@]}" showsrc "$pkg" 2>/dev/null |
        sed -n "s/^Version: //p" | sort -u | sort -r -V)
    ((${#versions[@]})) || { echo "image libs: no source package $pkg in the archive" >&2; exit 1; }
    fetched=
    newest=${versions[0]}
    for v in "${versions[@]}"; do
        rm -rf "$deps/src/$pkg" && mkdir -p "$deps/src/$pkg"
        if (cd "$deps/src/$pkg" && apt-get "${apt_opts[@]}" -q source "$pkg=$v") >>"$deps/apt/source.log" 2>&1; then
            fetched=$v
            break
        fi
        echo "image libs: $pkg $v could not be fetched, trying an older version"
    done
    [[ -n "$fetched" ]] || { cat "$deps/apt/source.log"; echo "image libs: apt-get source $pkg failed" >&2; exit 1; }
    fetched_versions+=("$pkg $fetched $newest")
done

png_src=$(find "$deps/src/libpng1.6" -mindepth 1 -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)
jpeg_src=$(find "$deps/src/libjpeg-turbo" -mindepth 1 -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)
[[ -d "$png_src" && -d "$jpeg_src" ]] || { echo "image libs: unpacked sources not found" >&2; exit 1; }

cmake_common=(
    -G Ninja
    -DCMAKE_TOOLCHAIN_FILE="$toolchain"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_INSTALL_PREFIX="$deps"
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
)

# ---------------------------------------------------------------------------------------------
# zlib: the static library of libz-mingw-w64-dev (the import library would pull in zlib1.dll).
zlib_a=/usr/x86_64-w64-mingw32/lib/libz.a
[[ -f "$zlib_a" ]] || { echo "image libs: $zlib_a missing (scripts/setup.sh --windows)" >&2; exit 1; }

cmake -S "$png_src" -B "$deps/build-png" "${cmake_common[@]}" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
    -DPNG_BUILD_ZLIB=OFF -DZLIB_LIBRARY="$zlib_a" -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include \
    -DSKIP_INSTALL_EXECUTABLES=ON -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
    >"$deps/build-png.log" 2>&1 || { cat "$deps/build-png.log"; exit 1; }
cmake --build "$deps/build-png" --target install -j "$jobs" >>"$deps/build-png.log" 2>&1 ||
    { tail -n 60 "$deps/build-png.log"; echo "image libs: libpng build failed" >&2; exit 1; }

cmake -S "$jpeg_src" -B "$deps/build-jpeg" "${cmake_common[@]}" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF \
    -DWITH_JPEG8=OFF -DCMAKE_INSTALL_DOCDIR="$deps/share/doc" -DCMAKE_INSTALL_MANDIR="$deps/share/man" \
    >"$deps/build-jpeg.log" 2>&1 || { cat "$deps/build-jpeg.log"; exit 1; }
cmake --build "$deps/build-jpeg" --target jpeg-static -j "$jobs" >>"$deps/build-jpeg.log" 2>&1 ||
    { tail -n 60 "$deps/build-jpeg.log"; echo "image libs: libjpeg build failed" >&2; exit 1; }

# Install the library and the public headers by hand: the install target would also build the
# command-line tools, which the plug-in does not need.
install -m 644 "$deps/build-jpeg/libjpeg.a" "$deps/lib/libjpeg.a"
for h in jpeglib.h jmorecfg.h jerror.h; do
    install -m 644 "$jpeg_src/$h" "$deps/include/$h"
done
install -m 644 "$deps/build-jpeg/jconfig.h" "$deps/include/jconfig.h"

# JUCE defines JPEG_INTERNALS before including jpeglib.h, which then wants jpegint.h too.
install -m 644 "$jpeg_src/jpegint.h" "$deps/include/jpegint.h"

# The Windows jconfig.h leaves out `typedef unsigned char boolean;` once rpcndr.h has been read
# (it defines the same type globally). JUCE includes jpeglib.h inside a namespace and then names
# jpeglibNamespace::boolean, which MinGW GCC rejects without the typedef. Declaring it always is
# the same type and the same ABI.
python3 - "$deps/include/jconfig.h" <<'EOF'
import re, sys
path = sys.argv[1]
text = open(path).read()
pattern = re.compile(r"#ifndef __RPCNDR_H__[^\n]*\ntypedef unsigned char boolean;\n#endif\n")
if not pattern.search(text):
    sys.exit(f"image libs: unexpected boolean block in {path}")
text = pattern.sub("typedef unsigned char boolean;  /* always: JUCE names it inside its namespace */\n", text)
open(path, "w").write(text)
EOF

{
    echo "recipe $recipe"
    printf '%s\n' "${fetched_versions[@]}"
} >"$stamp"
echo "image libs: done in $(( $(date +%s) - start )) s"
"$repo/scripts/windows/image-libs-versions.sh" "$build"
