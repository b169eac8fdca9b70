# Sourced by the benchmark scripts: sets up the machine as the test command
# does, and builds the drivers with CMake.
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$repo/scripts/setup.sh"

# build_driver NAME [windows]: builds one driver and prints its path. The
# build is a Release one of its own, unless TAVRINE_BENCH_BUILD names a
# configured build to reuse (the test command's quick run reuses the native
# one). The cross-built driver comes from the windows preset's build when it
# is configured (a Release one), else from a cross build of its own.
build_driver() {
    local build=${TAVRINE_BENCH_BUILD:-$repo/build/bench-native} log
    local configure=(-DCMAKE_BUILD_TYPE=Release -DTAVRINE_TESTS=OFF)
    if [ "${2:-}" = windows ]; then
        build=$repo/build/windows
        [ -f "$build/CMakeCache.txt" ] || build=$repo/build/bench-windows
        configure+=(-DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64.cmake")
    fi
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$repo" -B "$build" -G Ninja "${configure[@]}" >/dev/null
    log=$(cmake --build "$build" -j2 --target "$1" 2>&1) || { echo "$log" >&2; return 1; }
    local exe=$build/bench/$1
    [ -f "$exe.exe" ] && exe=$exe.exe
    echo "$exe"
}
