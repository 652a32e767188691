#!/usr/bin/env bash
# Checks a Brivalto.vst3 bundle as it ships:
#
#     scripts/check-bundle.sh [--stripped] [--windows-build DIR] BUNDLE
#
# - LICENSE and THIRD_PARTY_NOTICES are inside the bundle, in Contents/Resources, identical to
#   the repository's copies;
# - with --stripped: the plug-in binary carries no symbol table;
# - with --windows-build DIR (the mingw build tree of that bundle): every static library and
#   start-up object the DLL's link line names, the compiler driver's implicit ones included, is
#   named in the notices, and the notices give the versions of the libraries that went in.
#   Import libraries of Windows DLLs are left out (they add no code; check-dll.sh checks which
#   DLLs the plug-in imports), and so are the project's own objects and archives (outputs of the
#   build tree's ninja graph).
set -uo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
stripped=0
windows_build=
while (($#)); do
    case "$1" in
        --stripped) stripped=1; shift ;;
        '') shift ;;    # an option left out by the test's generator expression
        --windows-build) windows_build=$2; shift 2 ;;
        -*) echo "usage: $0 [--stripped] [--windows-build DIR] BUNDLE" >&2; exit 2 ;;
        *) break ;;
    esac
done
(($# == 1)) || { echo "usage: $0 [--stripped] [--windows-build DIR] BUNDLE" >&2; exit 2; }
bundle=$1

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ---------------------------------------------------------------------------------------------
# Licence and notices inside the bundle.
resources=$bundle/Contents/Resources
notices=$resources/THIRD_PARTY_NOTICES
for f in LICENSE THIRD_PARTY_NOTICES; do
    if [[ ! -f "$resources/$f" ]]; then
        fail "$resources/$f is missing"
    elif ! cmp -s "$resources/$f" "$repo/$f"; then
        fail "$resources/$f differs from the repository's $f"
    fi
done
[[ -f "$notices" ]] || { echo "check-bundle: $failures problem(s)"; exit 1; }

# Names a file or component in the notices as a word of its own ("libz.a", not "xlibz.a").
named() {
    local escaped
    escaped=$(sed 's/[][\.*^$+?(){}|/]/\\&/g' <<<"$1")
    grep -Eq "(^|[^[:alnum:]_.+-])$escaped([^[:alnum:]_+-]|$)" "$notices"
}

# ---------------------------------------------------------------------------------------------
# The binary inside the bundle.
binaries=()
for dir in "$bundle"/Contents/*/; do
    [[ "$(basename "$dir")" == Resources ]] && continue
    for f in "$dir"*; do [[ -f "$f" ]] && binaries+=("$f"); done
done
((${#binaries[@]} == 1)) || fail "expected one plug-in binary in $bundle/Contents/<arch>, found ${#binaries[@]}"

if ((stripped)) && ((${#binaries[@]})); then
    binary=${binaries[0]}
    case "$binary" in
        */x86_64-win/*)
            # A stripped PE image has no COFF symbol table left. (Counted, not grep -q: an early
            # exit of grep would fail the pipeline and read as "stripped".)
            symbols=$(x86_64-w64-mingw32-objdump -t "$binary" 2>/dev/null | grep -c '^\[') || true
            ((symbols == 0)) || fail "$binary still has its symbol table ($symbols symbols, not stripped)" ;;
        *)
            symtab=$(readelf -S "$binary" | grep -c '\.symtab') || true
            ((symtab == 0)) || fail "$binary still has its symbol table (not stripped)" ;;
    esac
fi

# ---------------------------------------------------------------------------------------------
# The Windows link line against the notices.
if [[ -n "$windows_build" ]]; then
    cxx=x86_64-w64-mingw32-g++-posix
    dlltool=x86_64-w64-mingw32-dlltool

    # The DLL's link step: the one command segment of the target that links with -shared.
    link=$(ninja -C "$windows_build" -t commands Brivalto_VST3 |
           grep -- '-shared' | grep 'x86_64-win/Brivalto.vst3' | tail -n 1 |
           awk 'BEGIN { RS = " && " } /-shared/ { print; exit }')
    [[ -n "$link" ]] || fail "no link command for the DLL in $windows_build"

    # The driver's own command line (collect2) with the implicit libraries and start-up
    # objects; -### prints it without linking.
    driver=$(cd "$windows_build" && eval "$link -###" 2>&1 | grep 'collect2' | tail -n 1)
    [[ -n "$driver" ]] || fail "the compiler driver printed no link command for: $link"

    mapfile -t tokens < <(tr ' ' '\n' <<<"$driver" | tr -d '"' | grep -E '^-l|\.(a|o)$' | awk '!seen[$0]++')
    # What this build makes itself (our objects and archives): the outputs of its build graph.
    mapfile -t own < <(ninja -C "$windows_build" -t targets all | sed -n 's/: .*$//p')
    is_own() { local o; for o in "${own[@]}"; do [[ "$o" == "$1" ]] && return 0; done; return 1; }
    external=()
    for t in "${tokens[@]}"; do
        case "$t" in
            -l*)
                path=$("$cxx" -print-file-name="lib${t#-l}.a")
                [[ "$path" == /* && -f "$path" ]] || { fail "cannot resolve $t to a static library"; continue; } ;;
            /*) path=$t ;;
            *)
                is_own "$t" && continue
                path=$windows_build/$t
                [[ -f "$path" ]] || { fail "cannot find $t, named by the link line"; continue; } ;;
        esac
        case "$path" in
            *.a) "$dlltool" --identify "$path" >/dev/null 2>&1 && continue ;;   # import library
        esac
        external+=("$path")
    done

    # The parse must have found the C++ runtime (-static-libstdc++) and the image libraries the
    # build names by path, or it is not reading the link line.
    for expected in libstdc++.a libpng16.a libjpeg.a libz.a; do
        printf '%s\n' "${external[@]}" | grep -qF "/$expected" ||
            fail "$expected not found among the link line's static libraries (parsed: ${external[*]:-nothing})"
    done

    for path in "${external[@]}"; do
        name=$(basename "$path")
        if named "$name"; then
            echo "named in the notices: $name  ($path)"
        else
            fail "$name is linked into the DLL ($path) but THIRD_PARTY_NOTICES does not name it"
        fi
    done

    # Versions: what went in is what the notices state (upstream versions).
    upstream() { dpkg-query -W -f='${Version}' "$1" 2>/dev/null | sed -E 's/^[0-9]+://; s/[-+~].*$//'; }
    stamp=$windows_build/deps/.image-libs-done
    expect_version() {   # component name, version
        if [[ -z "$2" ]]; then
            fail "no version found for $1"
        elif ! grep -qF "$1 $2" "$notices"; then
            fail "THIRD_PARTY_NOTICES does not give \"$1 $2\", the version linked"
        fi
    }
    expect_version "libpng" "$(sed -n 's/^libpng1\.6 //p' "$stamp" 2>/dev/null | sed -E 's/^[0-9]+://; s/[-+~].*$//')"
    expect_version "libjpeg-turbo" "$(sed -n 's/^libjpeg-turbo //p' "$stamp" 2>/dev/null | sed -E 's/^[0-9]+://; s/[-+~].*$//')"
    expect_version "zlib" "$(upstream libz-mingw-w64-dev)"
    expect_version "GCC" "$(upstream gcc-mingw-w64-x86-64-posix)"
    expect_version "mingw-w64" "$(upstream mingw-w64-x86-64-dev)"
    expect_version "JUCE" "$(upstream juce-modules-source)"
fi

if ((failures)); then
    echo "check-bundle: $failures problem(s) in $bundle"
    exit 1
fi
echo "check-bundle: OK ($bundle)"
