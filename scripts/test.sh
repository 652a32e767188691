#!/usr/bin/env bash
# Builds and runs every test of Brivalto:
#   1. the release build: unit, processor, state, editor and host tests (the host tests load the
#      built Brivalto.vst3 as a DAW does, editor windows included, under Xvfb), and the check
#      that the editor-opening programs, run in their sandbox (scripts/run-isolated.sh), leave
#      existing settings files untouched;
#   2. AddressSanitizer + UndefinedBehaviorSanitizer over every in-process test program, and over
#      the plug-in bundle itself with the component state tests (damaged saved states);
#   3. ThreadSanitizer over the threaded tests (state restores, and host automation while the
#      editor is open);
#   4. a Debug build of the fast test programs, with JUCE's assertions and leak detector live
#      (any assertion or leak report fails the test);
#   5. the Windows x64 plug-in, cross-built with mingw-w64 and tested under Wine.
# A missing display fails the editor window checks; it never turns them into skips.
#
#   scripts/test.sh                 every stage (what CI runs)
#   scripts/test.sh --no-windows    every stage but the Windows one: a faster run for contributors
#
# Each stage's wall time and the total are printed at the end (docs/ci.md keeps the figures).
set -euo pipefail
cd "$(dirname "$0")/.."

with_windows=1
for arg in "$@"; do
    case "$arg" in
        --no-windows) with_windows=0 ;;
        *) echo "usage: $0 [--no-windows]" >&2; exit 2 ;;
    esac
done

# ---------------------------------------------------------------------------------------------
# Stage timing: `stage NAME` closes the running stage and opens the next; the summary prints on
# exit, also when a stage fails (the failing stage is the last one listed).
stage_names=()
stage_seconds=()
stage_started=$SECONDS
script_started=$SECONDS
stage() {
    local now=$SECONDS
    if ((${#stage_names[@]})); then
        stage_seconds+=($((now - stage_started)))
    fi
    stage_names+=("$1")
    stage_started=$now
    echo "=== $1 ==="
}
print_stage_times() {
    local status=$? now=$SECONDS i
    ((${#stage_names[@]})) || return 0
    stage_seconds+=($((now - stage_started)))
    echo
    echo "==================== Stage wall times ($(nproc) CPUs) ===================="
    for i in "${!stage_names[@]}"; do
        printf '%-58s %5d s  %s\n' "${stage_names[$i]}" "${stage_seconds[$i]}" \
            "$(printf '%d:%02d' $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)))"
    done
    printf '%-58s %5d s  %s\n' "total$( ((status)) && echo " (FAILED, status $status)")" \
        $((now - script_started)) "$(printf '%d:%02d' $(((now - script_started) / 60)) $(((now - script_started) % 60)))"
}
trap print_stage_times EXIT

jobs=$(nproc)
stage "Set-up (packages)"
if ((with_windows)); then scripts/setup.sh --windows; else scripts/setup.sh; fi

# Editor and host tests open real windows: give them a private X server unless one is set.
if [[ -z "${DISPLAY:-}" ]]; then
    for n in $(seq 90 140); do
        [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >/dev/null 2>&1 &
        xvfb_pid=$!
        trap 'print_stage_times; kill $xvfb_pid 2>/dev/null || true' EXIT
        for _ in $(seq 50); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.1; done
        export DISPLAY=":$n"
        break
    done
fi

run_ctest() {
    ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$jobs" "${@:2}"
}

stage "Release build and tests"
cmake -S . -B build/tests -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIVALTO_WERROR=ON
cmake --build build/tests -j "$jobs"
run_ctest build/tests

stage "AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVALTO_SANITIZER=address \
      -DBRIVALTO_BENCH=OFF -DBRIVALTO_WERROR=ON
# component_state_tests loads this build's own plug-in bundle (built for it, with the sanitizers)
# through the raw VST3 factory: damaged saved states, where a read a few bytes outside the
# stream shows only to the sanitizer.
asan_tests=(dsp_tests processor_tests state_tests state_fuzz allocation_tests grain_reference_tests
            block_engine_tests editor_tests component_state_tests)
cmake --build build/asan -j "$jobs" --target "${asan_tests[@]}"
# The block engine's side-by-side runs are shortened here (10 s of audio per path instead of up to
# 120 s): the windowed vector reads near the ring's ends are what the sanitizer is for.
BRIVALTO_ENGINE_SECONDS=10 run_ctest build/asan -R "^($(IFS='|'; echo "${asan_tests[*]}"))\$"

stage "ThreadSanitizer"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBRIVALTO_SANITIZER=thread \
      -DBRIVALTO_BENCH=OFF -DBRIVALTO_WERROR=ON
cmake --build build/tsan -j "$jobs" --target thread_tests
run_ctest build/tsan -R '^thread_tests$'

stage "Debug build: JUCE assertions and leak detector"
cmake -S . -B build/debug -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRIVALTO_BENCH=OFF -DBRIVALTO_WERROR=ON
debug_tests=(dsp_tests processor_tests state_tests allocation_tests editor_tests)
cmake --build build/debug -j "$jobs" --target "${debug_tests[@]}"
run_ctest build/debug -R "^($(IFS='|'; echo "${debug_tests[*]}"))\$"

if ((with_windows)); then
    stage "Windows x64 plug-in under Wine"
    scripts/windows/test.sh
fi
