#!/usr/bin/env bash
# Shows that the editor and host test programs leave a machine's settings files alone:
#     settings-untouched.sh EDITOR_TESTS HOST_TESTS PLUGIN
#
# A stand-in machine is built in a private mount namespace: /var becomes an overlay of its own
# and HOME a fresh folder, and "real" settings files are planted where the plug-in keeps them,
# /var/.Brivalto/Brivalto.settings and ~/.Brivalto/Brivalto.settings, with a size ratio of 1.5
# and an old timestamp. Then:
#   - each program started directly, outside scripts/run-isolated.sh, must refuse to run;
#   - each program run through scripts/run-isolated.sh must pass the checks that open, resize,
#     close and reopen the editor. They expect a first window of 512 pixels, so they also fail
#     if the planted ratio (768 pixels) was read;
#   - afterwards both files are byte-identical, with the same modification and change times
#     (a file moved aside and back has a new change time), and nothing else in their folders
#     was created, changed or removed.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

if [[ "${1:-}" != --inside ]]; then
    (($# == 3)) || { echo "usage: $0 EDITOR_TESTS HOST_TESTS PLUGIN" >&2; exit 2; }

    if [[ $(id -u) -eq 0 ]] && unshare --mount true 2>/dev/null; then
        namespace=(unshare --mount --propagation private)
    else
        namespace=(unshare --user --map-root-user --mount --propagation private)
    fi

    stage=$(mktemp -d /tmp/brivalto-settings-proof.XXXXXX)
    trap 'rmdir "$stage" 2>/dev/null || true' EXIT
    set +e
    "${namespace[@]}" -- "$0" --inside "$stage" "$@"
    status=$?
    set -e
    exit "$status"
fi

stage=$2
editor_tests=$3
host_tests=$4
plugin=$5

mount -t tmpfs brivalto-proof "$stage"
mkdir "$stage/var-upper" "$stage/var-work" "$stage/home"
mount -t overlay brivalto-proof-var -o "lowerdir=/var,upperdir=$stage/var-upper,workdir=$stage/var-work" /var
export HOME=$stage/home

common=/var/.Brivalto/Brivalto.settings
user=$HOME/.Brivalto/Brivalto.settings

for file in "$common" "$user"; do
    mkdir -p "$(dirname "$file")"
    cat >"$file" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>

<PROPERTIES>
  <VALUE name="sizeRatio" val="1.5"/>
</PROPERTIES>
EOF
    touch -d '2001-02-03 04:05:06.123456789' "$file"
done

# Bytes, size, modification and change times of everything in both settings folders. For /var
# that is the overlay's upper layer: whatever was planted or written there through the stand-in
# (the real /var below it may change meanwhile, by other programs, and does not count).
snapshot() {
    for folder in "$stage/var-upper" "$HOME"; do
        find "$folder" -printf '%p %y %s %T@ %C@\n' | sort
        find "$folder" -type f -exec sha256sum {} + | sort
    done
}

before=$(snapshot)
failed=0

expect_refusal() {
    local name=$1
    shift
    local log
    if log=$("$@" 2>&1); then
        echo "FAIL: $name ran outside the sandbox"
        failed=1
    elif ! grep -q "refusing to touch real settings files" <<<"$log"; then
        echo "FAIL: $name failed outside the sandbox, but not by refusing:"
        echo "$log" | tail -n 20
        failed=1
    else
        echo "ok: $name refuses to run outside the sandbox"
    fi
}

expect_pass() {
    local name=$1
    shift
    if "$@"; then
        echo "ok: $name passes in the sandbox"
    else
        echo "FAIL: $name failed in the sandbox"
        failed=1
    fi
}

window_checks='WindowTest.WithoutSettingsOpensAt512AndStoresOne:WindowTest.ResizesAreStoredAndSavedEvenWhenClosedAtOnce'
host_checks='HostEditor.OpensAt512ByDefaultInARealWindow:HostEditor.ReopensAtTheSizeItWasLeftAt'

expect_refusal editor_tests "$editor_tests" --gtest_filter="$window_checks"
expect_refusal host_tests "$host_tests" "$plugin" --gtest_filter="$host_checks"
expect_pass editor_tests "$repo/scripts/run-isolated.sh" "$editor_tests" --gtest_filter="$window_checks"
expect_pass host_tests "$repo/scripts/run-isolated.sh" "$host_tests" "$plugin" --gtest_filter="$host_checks"

after=$(snapshot)

if [[ "$before" != "$after" ]]; then
    echo "FAIL: the settings folders changed"
    diff <(echo "$before") <(echo "$after") || true
    failed=1
else
    echo "ok: both settings files byte-identical, same timestamps, nothing added"
fi

exit "$failed"
