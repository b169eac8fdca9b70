#!/bin/bash
# Packing by the publishing script against Info-ZIP's zip -6 -r on the same
# game: the chunk benchmarks' game (bench/make_chunk_game.py: four data files
# of 256 MiB, two text-like and two random, and 1,000 small files) or a game
# folder given. Alternating, after one read of the whole game, so that both
# read it from the page cache. The publishing is timed whole: pack (its big
# files cut, hashed and deflated chunk by chunk), index and documents.
#
# Prints each round and, for scripts to read:
#   ratio publish/zip R size S   median ratio of wall times; the pack's size over zip's
# The goals (R at most 1.5, S at most 1.01) are printed beside them, never asserted.
#
#   bench/publish_vs_zip.sh [ROUNDS [GAME]]   (default 3 rounds over the benchmark's game)
#   bench/publish_vs_zip.sh --quick           (1 round, data files of 8 MiB: does it still run?)
set -euo pipefail

data_mib=256
if [ "${1:-}" = --quick ]; then set -- 1; data_mib=8; fi
rounds=${1:-3} game=${2:-}
source "$(dirname "$0")/lib.sh"
mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/publish-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -z "$game" ]; then
    echo "== making the game (data files of $data_mib MiB)"
    game=$work/game
    /usr/bin/python3 "$repo/bench/make_chunk_game.py" "$game" "$data_mib"
fi
game=$(cd "$game" && pwd)
exe=$(find "$game" -maxdepth 1 -type f -printf '%f\n' | sort | head -n 1)
[ -n "$exe" ] || { echo "publish_vs_zip: $game holds no file to name as the executable" >&2; exit 1; }
echo x >"$work/launcher"
find "$game" -type f -exec cat {} + >/dev/null

publish() {
    rm -rf "$work/tree"
    /usr/bin/python3 "$repo/scripts/publish.py" --game "$game" --exe "$exe" --version 1 \
        --launcher "$work/launcher" --launcher-version 1 --out "$work/tree" >/dev/null
}
zip_up() {
    rm -f "$work/zip.zip"
    (cd "$game" && zip -6 -q -r "$work/zip.zip" .)
}
timed() {  # prints the microseconds that the command took
    local t0
    t0=$(date +%s%N)
    "$@"
    echo $(( ($(date +%s%N) - t0) / 1000 ))
}

echo "== $rounds rounds, alternating (load $(cut -d' ' -f1-3 /proc/loadavg))"
ratios=()
for r in $(seq "$rounds"); do
    if ((r % 2)); then p=$(timed publish); z=$(timed zip_up); else z=$(timed zip_up); p=$(timed publish); fi
    echo "round $r: publish $((p / 1000)) ms, zip $((z / 1000)) ms"
    ratios+=("$(awk -v p="$p" -v z="$z" 'BEGIN { printf "%.4f", p / z }')")
done
pack=$(stat -c %s "$work/tree/game/game-1.zip") zipped=$(stat -c %s "$work/zip.zip")
echo "packs: publish $pack bytes, zip $zipped bytes (load $(cut -d' ' -f1-3 /proc/loadavg))"
echo "goals: ratio at most 1.5, size at most 1.01"
median=$(printf '%s\n' "${ratios[@]}" | median)
printf 'ratio publish/zip %.2f size %.3f\n' "$median" "$(awk -v p="$pack" -v z="$zipped" 'BEGIN { print p / z }')"
