#!/usr/bin/env bash
# Instructions per stereo frame of each processor_bench setting, counted by callgrind over the
# timed blocks only (deterministic, independent of the machine's load).
#
#   bench/callgrind.sh [path/to/processor_bench] [batches] [benchmark options...]
#
# (e.g. --engine=per-sample to count the per-sample engine the block engine replaces)
#
# Runs the interleaved benchmark once under callgrind (default one batch: 750 blocks of each
# setting, about a minute), collecting only inside the out-of-line timed block functions, and
# divides each function's inclusive instruction count by 512 x its number of blocks.
set -euo pipefail
cd "$(dirname "$0")/.."

bench="${1:-build/tests/bench/processor_bench}"
batches="${2:-1}"

if [[ ! -x "$bench" ]]; then
    echo "no benchmark at $bench (build the project with BRIVALTO_BENCH=ON, or pass its path)" >&2
    exit 1
fi
for tool in valgrind callgrind_annotate; do
    command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install valgrind)" >&2; exit 1; }
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
         --toggle-collect='*timed*Block*' \
         "$bench" --benchmark_filter='^BM_Interleaved/' --batches="$batches" "${@:3}" \
         >"$work/bench.txt" 2>"$work/valgrind.txt" || {
    cat "$work/bench.txt" "$work/valgrind.txt" >&2
    exit 1
}

blocks="$(sed -n 's/^timed blocks per setting: \([0-9]*\)$/\1/p' "$work/bench.txt")"

if [[ -z "$blocks" ]]; then
    echo "the benchmark reported no timed blocks:" >&2
    cat "$work/bench.txt" >&2
    exit 1
fi

callgrind_annotate --inclusive=yes --threshold=100 "$work/callgrind.out" >"$work/annotate.txt"

# Inclusive instruction count of one timed function (the first column of its annotate line).
instructions() {
    grep -m1 -E "::timed$1Block\(" "$work/annotate.txt" | awk '{ gsub(",", "", $1); print $1 }'
}

floor="$(instructions Floor)"
[[ -n "$floor" ]] || { echo "no count for the floor's timed block" >&2; exit 1; }

printf 'Instructions per stereo frame (callgrind, %s blocks of 512 frames per setting)\n' "$blocks"
printf '  %-38s %10s %8s\n' "" "Ir/frame" "x floor"

while IFS='|' read -r name label; do
    count="$(instructions "$name")"
    [[ -n "$count" ]] || { echo "no count for $label" >&2; exit 1; }
    awk -v c="$count" -v f="$floor" -v b="$blocks" -v l="$label" \
        'BEGIN { printf "  %-38s %10.1f %8.2f\n", l, c / (b * 512), c / f }'
done <<'EOF'
Floor|floor (ladder, 2x compressor, reverb)
GranularOff|(a) defaults, GRANULAR off
Defaults|(b) defaults
FreezeReverseGranular|(c) FREEZE + REVERSE + GRANULAR
Reverse|REVERSE alone
EOF
