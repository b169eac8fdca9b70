# Sourced by the benchmark scripts: sets up the machine as the test command
# does, and builds the drivers with CMake.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/setup.sh"

# build_driver NAME: builds one driver and prints its path. The build is a
# Release one of its own, unless TAVRINE_BENCH_BUILD names a configured build
# to reuse (the test command's quick run reuses the native one).
build_driver() {
    local build=${TAVRINE_BENCH_BUILD:-$repo/build/bench-native} log
    if [ -z "${TAVRINE_BENCH_BUILD:-}" ]; then
        cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVRINE_TESTS=OFF >/dev/null
    fi
    log=$(cmake --build "$build" -j2 --target "$1" 2>&1) || { echo "$log" >&2; return 1; }
    echo "$build/bench/$1"
}

