#!/usr/bin/env bash
# The test command's run of each benchmark in its quick mode (one round, small
# packs), so that a change that breaks a benchmark script or driver fails. It
# checks that each printed its figures, every ratio, peak and time a number;
# it asserts no speed. Writes "name: passed|failed" lines to RESULTS_DIR/bench.txt.
# Usage: bench/quick.sh [RESULTS_DIR]
# The drivers come from the native preset's build when there is one.
set -uo pipefail
cd "$(dirname "$0")/.."
results=${1:-artifacts/results}
mkdir -p "$results"
: >"$results/bench.txt"
if [ -z "${TAVRINE_BENCH_BUILD:-}" ] && [ -f build/native/CMakeCache.txt ]; then
    export TAVRINE_BENCH_BUILD=$PWD/build/native
fi
figure='^ratio [^ ]+/[^ ]+( [a-z]+)? [0-9]+\.[0-9]+ peak [0-9]+\.[0-9]+ MiB( pack [a-z]+)?$'

# quick NAME COMPARISONS SCRIPT [LINE...]: runs SCRIPT --quick, wants
# COMPARISONS figure lines and one line matching each further pattern LINE
# (figures of another form), and no other "ratio" or "latency" line.
quick() {
    local out verdict=failed
    out=$(mktemp)
    "$3" --quick 2>&1 | tee "$out"
    local status=${PIPESTATUS[0]}
    local lines figures others=0 pattern
    lines=$(grep -cE '^(ratio|latency) ' "$out")
    figures=$(grep -cE "$figure" "$out")
    for pattern in "${@:4}"; do
        [ "$(grep -cE "$pattern" "$out")" = 1 ] && others=$((others + 1))
    done
    if [ "$status" = 0 ] && [ "$figures" = "$2" ] && [ "$others" = $(($# - 3)) ] &&
        [ "$lines" = $(($2 + $# - 3)) ]; then
        verdict=passed
    else
        echo "benchmark $1: exit status $status, $figures well-formed figure lines and $others of" \
             "$(($# - 3)) others, of $lines, wanted $2 and $(($# - 3))" >&2
    fi
    rm -f "$out"
    echo "benchmark $1, quick run: $verdict" | tee -a "$results/bench.txt"
    [ $verdict = passed ]
}

status=0
quick download 1 bench/download_bench.sh || status=1
quick extraction 5 bench/unzip_bench.sh || status=1
quick patch 2 bench/patch_bench.sh '^ratio sent/changed [0-9]+\.[0-9]+$' \
    '^latency [0-9]+ records [0-9]+\.[0-9]+ s$' '^ratio check/find [0-9]+\.[0-9]+$' \
    '^ratio repair/patch [0-9]+\.[0-9]+$' '^ratio verify/openssl [0-9]+\.[0-9]+$' || status=1
quick log 1 bench/log_cost.sh || status=1
publish_figure='^ratio publish/zip [0-9]+\.[0-9]+ size [0-9]+\.[0-9]+$'
quick publishing 0 bench/publish_vs_zip.sh "$publish_figure" || status=1
quick chunk 1 bench/chunk_bench.sh '^ratio sent/changed-chunks [0-9]+\.[0-9]+$' \
    '^ratio chunk/file-patch bytes [0-9]+\.[0-9]+$' '^ratio cut/openssl [0-9]+\.[0-9]+$' "$publish_figure" || status=1
exit $status
