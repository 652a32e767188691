#!/usr/bin/env bash
# Runs a test program where it cannot see or touch the machine's real settings files:
#     scripts/run-isolated.sh PROGRAM [ARGS...]
#
# The editor keeps its size in Brivalto.settings, machine-wide in /var/.Brivalto (writable when
# the tests run as root) or in the user's own ~/.Brivalto. The program runs in a private mount
# namespace (`unshare --mount` as root, a user namespace mapped to root otherwise) in which:
#   - a tmpfs over a fresh, empty folder in /tmp holds everything the program may write;
#   - /var is an overlay whose writes land in that tmpfs, and /var/.Brivalto is covered by an
#     empty tmpfs, so the real file is neither read nor written;
#   - HOME, the XDG folders and TMPDIR point into the tmpfs.
# The X server's socket (/tmp/.X11-unix), the fonts and the build tree stay as they are.
# The namespace and its tmpfs vanish with the program, even when it crashes: at worst an empty
# folder /tmp/brivalto-sandbox.* is left behind. Two runs never share a file.
#
# The editor and host test programs check for this sandbox (BRIVALTO_TEST_SANDBOX and the
# mounts it names) and refuse to run outside it. Exits with the program's status.
set -euo pipefail

if [[ "${1:-}" != --inside ]]; then
    (($# >= 1)) || { echo "usage: $0 PROGRAM [ARGS...]" >&2; exit 2; }

    if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
        namespace=(unshare --mount --propagation private)
    else
        namespace=(unshare --user --map-root-user --mount --propagation private)
    fi

    sandbox=$(mktemp -d /tmp/brivalto-sandbox.XXXXXX)
    trap 'rmdir "$sandbox" 2>/dev/null || true' EXIT

    # HOME moves below: a developer's X server may want the authority file of the real one.
    if [[ -z "${XAUTHORITY:-}" && -f "${HOME:-/nonexistent}/.Xauthority" ]]; then
        export XAUTHORITY=$HOME/.Xauthority
    fi

    set +e
    "${namespace[@]}" -- "$0" --inside "$sandbox" "$@"
    status=$?
    set -e
    exit "$status"
fi

# Inside the new namespace: nothing mounted here is seen outside it.
sandbox=$2
shift 2

mount -t tmpfs -o mode=0700 brivalto-sandbox "$sandbox"
mkdir "$sandbox/var-upper" "$sandbox/var-work" "$sandbox/home" "$sandbox/tmp"
mount -t overlay brivalto-var -o "lowerdir=/var,upperdir=$sandbox/var-upper,workdir=$sandbox/var-work" /var

# The overlay still shows the real /var's files: cover the settings folder with an empty one
# (made in the overlay's upper layer when the machine has none).
mkdir -p /var/.Brivalto
mount -t tmpfs -o mode=0755 brivalto-settings /var/.Brivalto

export BRIVALTO_TEST_SANDBOX=$sandbox
export HOME=$sandbox/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state
export TMPDIR=$sandbox/tmp
unset XDG_RUNTIME_DIR

exec "$@"
