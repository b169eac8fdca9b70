#!/bin/bash
# Build flags benchmark: the Windows build's extraction driver as the Release
# flags now build it (for size), against the same sources built with CMake's
# default Release flags (-O3, no section garbage collection), timed
# alternately under Wine on the extraction benchmark's two packs. It tells
# whether the size flags cost speed where the launcher runs its own code per
# byte. Prints each round, the medians,
# "ratio size-flags/default-flags R peak M MiB pack large|small", and both
# Tavrine.exe sizes.
#
#   bench/flags_bench.sh [ROUNDS]   (default 5)
set -euo pipefail

rounds=${1:-5}
source "$(dirname "$0")/lib.sh"
mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/flags-bench.XXXXXX")
other=$repo/build/flags-bench-other

echo "== building the drivers and Tavrine.exe, with the size flags and without"
current=$(build_driver unzip_driver windows)
cmake --build "$(dirname "$current")/.." -j2 --target Tavrine >/dev/null
cmake -S "$repo" -B "$other" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DTAVRINE_TESTS=OFF -DTAVRINE_SIZE_FLAGS=OFF >/dev/null
cmake --build "$other" -j2 --target unzip_driver Tavrine >/dev/null
echo "Tavrine.exe: size flags $(stat -c %s "$(dirname "$current")/../Tavrine.exe") bytes," \
     "default flags $(stat -c %s "$other/Tavrine.exe") bytes"

unset WINEPREFIX
source "$repo/scripts/lib/wine.sh"
wine_up >/dev/null 2>&1
trap 'wine_down; rm -rf "$work" "$WINEPREFIX" "$WINEPREFIX.log"' EXIT
winpath() { wine64 winepath -w "$1" 2>/dev/null; }
timed() {  # timed COMMAND...: prints microseconds and max RSS in KiB
    rm -rf "$work/t" && mkdir -p "$work/t" && sync
    local t0 t1
    t0=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
    t1=$(date +%s%N)
    echo "$(( (t1 - t0) / 1000 )) $(cat "$work/rss")"
}

for kind in large small; do
    pack=$work/$kind.zip
    python3 "$repo/bench/make_tree_pack.py" "$pack" $kind "$([ $kind = large ] && echo 3000 || echo 20000)"
    echo "== $kind pack under Wine: $(stat -c %s "$pack") bytes"
    args=("$(winpath "$pack")" "$(winpath "$work/t")" "$(winpath "$work/progress.txt")")
    rows=()
    for r in $(seq "$rounds"); do
        read -r c cm <<<"$(timed wine64 "$current" "${args[@]}")"
        read -r o om <<<"$(timed wine64 "$other/bench/unzip_driver.exe" "${args[@]}")"
        echo "round $r: size flags $((c / 1000)) ms, default flags $((o / 1000)) ms"
        rows+=("$c $o $cm $om")
    done
    rm -f "$pack"
    printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" --pack $kind size-flags default-flags
done
