#!/bin/bash
# Pack extraction benchmark: the launcher's extraction against `bsdtar -xf`
# and `unzip -q` on the same pack and disk, alternating in one run, for a
# large pack (about 1 GiB in 3,000 files, half incompressible) and a pack of
# 20,000 small files. Prints each round, then per pack the medians and, for
# scripts to read, one line per comparison
# "ratio launcher/bsdtar R peak M MiB pack large": the median ratio of wall
# times and the launcher's peak memory (maximum resident set size). Then,
# under Wine, the cross-built extraction of the small pack with its workers
# against the same on one thread ("ratio wine-workers/wine-one-thread"): Wine's
# file calls stand in for the cost that Windows puts on each file.
#
#   bench/unzip_bench.sh [ROUNDS]      (default 5)
#   bench/unzip_bench.sh --quick       (1 round, packs of a hundredth: does it still run?)
set -euo pipefail

files_large=3000 files_small=20000
if [ "${1:-}" = --quick ]; then set -- 1; files_large=30 files_small=200; fi
rounds=${1:-5}
source "$(dirname "$0")/lib.sh"
mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/unzip-bench.XXXXXX")  # the same disk as a data directory
trap 'rm -rf "$work"' EXIT

echo "== building the drivers"
driver=$(build_driver unzip_driver)
windriver=$(build_driver unzip_driver windows)

now() { date +%s%N; }
timed() {  # timed TARGET COMMAND...: prints microseconds and max RSS in KiB
    rm -rf "$1" && mkdir -p "$1"
    sync  # the write-back of the last run's files does not fall into this one's time
    local t0 t1
    t0=$(now)
    /usr/bin/time -f %M -o "$work/rss" "${@:2}" >/dev/null
    t1=$(now)
    echo "$(( (t1 - t0) / 1000 )) $(cat "$work/rss")"
}

for kind in large small; do
    pack=$work/$kind.zip
    files=files_$kind
    python3 "$repo/bench/make_tree_pack.py" "$pack" $kind "${!files}"
    echo "== $kind pack: $(stat -c %s "$pack") bytes, $(unzip -Z1 "$pack" | wc -l) entries"
    rows=()
    for r in $(seq "$rounds"); do
        read -r l lm <<<"$(timed "$work/t" "$driver" "$pack" "$work/t" "$work/progress.txt")"
        read -r b bm <<<"$(timed "$work/t" bsdtar -xf "$pack" -C "$work/t")"
        read -r u um <<<"$(timed "$work/t" unzip -q "$pack" -d "$work/t")"
        echo "round $r: launcher $((l / 1000)) ms, bsdtar $((b / 1000)) ms, unzip $((u / 1000)) ms"
        rows+=("$l $b $u $lm $bm $um")
    done
    rm -rf "$work/t" "$pack"
    printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" --pack $kind launcher bsdtar unzip
done

# A prefix of its own, whose server ends with the benchmark.
unset WINEPREFIX
source "$repo/scripts/lib/wine.sh"
wine_up >/dev/null 2>&1
trap 'wine_down; rm -rf "$work" "$WINEPREFIX" "$WINEPREFIX.log"' EXIT
pack=$work/small.zip
python3 "$repo/bench/make_tree_pack.py" "$pack" small "$files_small"
echo "== small pack under Wine: the cross-built driver with $(nproc) cores"
winpath() { wine64 winepath -w "$1" 2>/dev/null; }
args=("$(winpath "$pack")" "$(winpath "$work/t")" "$(winpath "$work/progress.txt")")
rows=()
for r in $(seq "$rounds"); do
    read -r m mm <<<"$(timed "$work/t" wine64 "$windriver" "${args[@]}")"
    read -r s sm <<<"$(timed "$work/t" wine64 "$windriver" --workers 0 "${args[@]}")"
    echo "round $r: workers $((m / 1000)) ms, one thread $((s / 1000)) ms"
    rows+=("$m $s $mm $sm")
done
printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" --pack small wine-workers wine-one-thread
