#!/usr/bin/env bash
# Checks Windows binaries of the cross build the way a plain 64-bit Windows will see them:
#     scripts/windows/check-dll.sh PLUGIN.vst3 [OTHER.exe ...]
# The plug-in must be a 64-bit DLL exporting GetPluginFactory, InitDll and ExitDll; every
# binary may import only DLLs that ship with Windows (the C++ runtime, libgcc and winpthread are
# linked statically, so libstdc++-6.dll, libgcc_s_seh-1.dll and libwinpthread-1.dll must not
# appear, nor zlib1.dll or libpng/libjpeg DLLs).
set -uo pipefail

objdump=x86_64-w64-mingw32-objdump

# DLLs present on every Windows 10/11 x64 installation (all of them are in Wine too).
system_dlls=(
    kernel32.dll user32.dll gdi32.dll advapi32.dll shell32.dll ole32.dll oleaut32.dll
    comdlg32.dll comctl32.dll shlwapi.dll version.dll winmm.dll wininet.dll ws2_32.dll
    wsock32.dll imm32.dll rpcrt4.dll msvcrt.dll dxgi.dll d2d1.dll dwrite.dll opengl32.dll
    dwmapi.dll uxtheme.dll setupapi.dll crypt32.dll bcrypt.dll iphlpapi.dll netapi32.dll
    winspool.drv shcore.dll userenv.dll secur32.dll gdiplus.dll msimg32.dll
)
# Windows 10+ ships the universal CRT's API sets as well.
is_system_dll() {
    local d=${1,,}
    [[ "$d" == api-ms-win-* ]] && return 0
    local s
    for s in "${system_dlls[@]}"; do [[ "$d" == "$s" ]] && return 0; done
    return 1
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

check_imports() {
    local file=$1 dump=$2 dll
    mapfile -t imports < <(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
    ((${#imports[@]})) || fail "$file: no import table found"
    for dll in "${imports[@]}"; do
        is_system_dll "$dll" || fail "$(basename "$file") imports $dll, which a plain Windows lacks"
    done
    echo "$(basename "$file") imports: ${imports[*]}"
}

(($# >= 1)) || { echo "usage: $0 PLUGIN.vst3 [OTHER.exe ...]" >&2; exit 2; }

plugin=$1
shift
[[ -f "$plugin" ]] || { echo "FAIL: $plugin does not exist"; exit 1; }

dump=$("$objdump" -p "$plugin") || { echo "FAIL: objdump could not read $plugin"; exit 1; }
grep -q "^Magic[[:space:]]*020b" <<<"$dump" || fail "$plugin is not a PE32+ (64-bit) image"
grep -Eq "^Characteristics.*" <<<"$dump" && ! grep -q "DLL" <<<"$(sed -n '/^Characteristics/,/^$/p' <<<"$dump")" &&
    fail "$plugin is not a DLL"

# Export names from the export table ("[ n] +base[ m] 0x... Name" lines).
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" | sed 1d | awk 'NF {print $NF}')
for sym in GetPluginFactory InitDll ExitDll; do
    grep -qx "$sym" <<<"$exports" || fail "$plugin does not export $sym"
done
echo "$(basename "$plugin") exports: $(tr '\n' ' ' <<<"$exports")"
check_imports "$plugin" "$dump"

for other in "$@"; do
    dump=$("$objdump" -p "$other") || { fail "objdump could not read $other"; continue; }
    check_imports "$other" "$dump"
done

if ((failures)); then
    echo "check-dll: $failures problem(s)"
    exit 1
fi
echo "check-dll: OK"
