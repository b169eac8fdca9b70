#!/bin/bash
# Pack extraction benchmark: the launcher's extraction against `bsdtar -xf`
# and `unzip -q` on the same pack and disk, alternating in one run, for a
# large pack (about 1 GiB in 3,000 files, half incompressible) and a pack of
# 20,000 small files. Prints the median ratios of wall times and the
# launcher's peak memory (maximum resident set size).
#
#   bench/unzip_bench.sh [ROUNDS]      (default 5)
set -euo pipefail

rounds=${1:-5}
repo=$(cd "$(dirname "$0")/.." && pwd)
build=${TAVRINE_BENCH_BUILD:-$repo/build/bench-native}
work=$(mktemp -d "$repo/build/unzip-bench.XXXXXX")  # the same disk as a data directory
trap 'rm -rf "$work"' EXIT
for tool in bsdtar:libarchive-tools unzip:unzip /usr/bin/time:time; do
    command -v "${tool%%:*}" >/dev/null || apt-get install -y -qq "${tool#*:}" >/dev/null
done

echo "== building the launcher's core (Release) and the driver"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRINE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tavrine_core >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$repo" "$repo/bench/unzip_driver.cpp" \
    "$build/libtavrine_core.a" -lcurl -lcrypto -lz -lpthread -o "$work/unzip_driver"

now() { date +%s%N; }
timed() {  # timed TARGET COMMAND...: prints microseconds and max RSS in KiB
    rm -rf "$1" && mkdir -p "$1"
    local t0 t1
    t0=$(now)
    /usr/bin/time -f %M -o "$work/rss" "${@:2}" >/dev/null
    t1=$(now)
    echo "$(( (t1 - t0) / 1000 )) $(cat "$work/rss")"
}

for kind in large small; do
    pack=$work/$kind.zip
    python3 "$repo/bench/make_tree_pack.py" "$pack" $kind
    echo "== $kind pack: $(stat -c %s "$pack") bytes, $(unzip -Z1 "$pack" | wc -l) entries"
    rows=()
    for r in $(seq "$rounds"); do
        read -r l lm <<<"$(timed "$work/t" "$work/unzip_driver" "$pack" "$work/t" "$work/progress.txt")"
        read -r b bm <<<"$(timed "$work/t" bsdtar -xf "$pack" -C "$work/t")"
        read -r u um <<<"$(timed "$work/t" unzip -q "$pack" -d "$work/t")"
        echo "round $r: launcher $((l / 1000)) ms, bsdtar $((b / 1000)) ms, unzip $((u / 1000)) ms"
        rows+=("$l $b $u $lm $bm $um")
    done
    rm -rf "$work/t" "$pack"
    printf '%s\n' "${rows[@]}" | python3 -c '
import statistics, sys
rows = [list(map(int, x.split())) for x in sys.stdin if x.strip()]
med = lambda i: statistics.median(r[i] for r in rows)
print(f"median launcher {med(0) / 1000:.0f} ms, bsdtar {med(1) / 1000:.0f} ms, unzip {med(2) / 1000:.0f} ms")
print(f"median ratio launcher/bsdtar {statistics.median(r[0] / r[1] for r in rows):.3f}, "
      f"launcher/unzip {statistics.median(r[0] / r[2] for r in rows):.3f}")
print(f"peak memory: launcher {max(r[3] for r in rows) / 1024:.1f} MiB, "
      f"bsdtar {max(r[4] for r in rows) / 1024:.1f} MiB, unzip {max(r[5] for r in rows) / 1024:.1f} MiB")'
done
