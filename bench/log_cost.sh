#!/bin/bash
# Cost of the run log on an up-to-date start: the native launcher (a Release
# build with the development base address) against nginx with the update
# server's configuration (HTTP/2),
# over a data folder holding the served game, alternately with the log
# (launcher.log a file, growing run by run) and without it (launcher.log a
# directory, which the launcher cannot open). Prints each round, then the
# medians and, for scripts to read, "ratio log/nolog R peak M MiB": the
# median ratio of wall times and the peak memory of the runs with the log.
#
#   bench/log_cost.sh [ROUNDS]    (default 15: 30 runs, alternating)
#   bench/log_cost.sh --quick     (1 round: does it still run?)
set -euo pipefail

if [ "${1:-}" = --rounds ]; then
    # Beside the server: $2 rounds over the work folder $3.
    work=$3
    log=$work/data/Tavrine/launcher.log
    now() { date +%s%N; }
    timed() {  # prints the microseconds and max RSS in KiB of one start
        local t0 t1
        t0=$(now)
        LocalAppData=$work/data /usr/bin/time -f %M -o "$work/rss" "$work/Tavrine" </dev/null 2>/dev/null
        t1=$(now)
        echo "$(( (t1 - t0) / 1000 )) $(cat "$work/rss")"
    }
    LocalAppData=$work/data "$work/Tavrine" </dev/null  # installs the game
    [ -f "$work/data/Tavrine/game/installed.txt" ] || { echo "the game did not install" >&2; exit 1; }
    touch "$work/data/Tavrine/shortcut-done"            # no PowerShell here: no shortcut to try
    rows=()
    for r in $(seq "$2"); do
        rmdir "$log" 2>/dev/null || true
        [ -f "$work/kept.log" ] && mv "$work/kept.log" "$log"
        read -r l lm <<<"$(timed)"
        mv "$log" "$work/kept.log" && mkdir "$log"
        read -r n nm <<<"$(timed)"
        echo "round $r: log $((l / 1000)) ms, no log $((n / 1000)) ms"
        rows+=("$l $n $lm $nm")
    done
    # Only the runs with the log can show they were up-to-date starts.
    current=$(grep -c ' game: 1.0 up to date$' "$work/kept.log")
    [ "$current" = "$2" ] || { echo "$current up-to-date starts logged of $2" >&2; exit 1; }
    printf '%s\n' "${rows[@]}" | python3 "$(dirname "$0")/medians.py" log nolog
    exit 0
fi

if [ "${1:-}" = --quick ]; then set -- 1; fi
rounds=${1:-15}
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d)
chmod 755 "$work"  # nginx's workers read the tree as an unprivileged user
trap 'rm -rf "$work"' EXIT

echo "== building the launcher"
build=${TAVRINE_BENCH_BUILD:-$repo/build/bench-native}
[ -f "$build/CMakeCache.txt" ] ||
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRINE_TESTS=OFF >/dev/null
log=$(cmake --build "$build" -j2 --target Tavrine 2>&1) || { echo "$log" >&2; exit 1; }
cp "$build/Tavrine" "$work/Tavrine"

mkdir -p "$work/game" "$work/data" "$work/root"
printf '#!/bin/sh\n' >"$work/game/Game" && chmod +x "$work/game/Game"
/usr/bin/python3 "$repo/scripts/publish.py" --game "$work/game" --exe Game --version 1.0 \
    --launcher "$work/Tavrine" --launcher-version 1.0.3 --out "$work/root/tavrine" >/dev/null
echo "== $rounds rounds of an up-to-date start, with the log and without"
TAVRINE_TEST_PORT=0 TAVRINE_TEST_NGINX_PORT=8443 TAVRINE_TEST_ROOT=$work/root \
    "$repo/scripts/with-test-server.sh" "$0" --rounds "$rounds" "$work"
