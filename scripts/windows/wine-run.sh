#!/usr/bin/env bash
# Runs a Windows program of the Brivalto cross build under Wine:
#     scripts/windows/wine-run.sh PROGRAM.exe [ARGS...]
# Uses a Wine prefix of its own inside the build tree (created on first use), keeps Wine's debug
# output off, starts Xvfb when there is no display, and maps absolute Unix paths among the
# arguments to Wine's Z: drive. Exits with the program's status.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BRIVALTO_WINDOWS_BUILD:-$repo/build/windows}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts

if [[ -z "${DISPLAY:-}" ]]; then
    # Wine's window system needs an X server even for the message-only windows of a JUCE app.
    exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" "$@"
fi

(($# >= 1)) || { echo "usage: $0 PROGRAM.exe [ARGS...]" >&2; exit 2; }

# The prefix is made once (about 12 s); concurrent callers wait for it.
mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
    echo "wine-run: creating Wine prefix $WINEPREFIX"
    "$wine" wineboot --init >/dev/null 2>&1
    "$wineserver" -w
fi
flock -u 9

args=()
for a in "$@"; do
    if [[ "$a" == /* && -e "$a" ]]; then
        args+=("Z:${a//\//\\}")
    else
        args+=("$a")
    fi
done

set +e
"$wine" "${args[@]}"
status=$?
set -e
# End this prefix's wineserver and desktop process now rather than a few seconds later, so no
# Wine process outlives the X server started for this run.
"$wineserver" -k 2>/dev/null || true
exit "$status"
