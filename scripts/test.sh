#!/usr/bin/env bash
# The test command: sets up what is missing, builds both builds, runs every
# suite (native, under Wine, end to end, executable checks, fuzzing, one quick
# run of each benchmark) and ends with one "N passed, M failed" line. Exit
# status 0 only when all pass.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD
results=$root/artifacts/results
rm -rf "$results" && mkdir -p "$results"

scripts/setup.sh || exit 1
# PowerShell 7 for the progress window and shortcut tests (installed by setup.sh).
export PATH="$HOME/.dotnet/tools:$PATH" POWERSHELL_TELEMETRY_OPTOUT=1
set -e
cmake --preset native >/dev/null
cmake --build --preset native -j2
cmake --preset windows >/dev/null
cmake --build --preset windows -j2
set +e

failed=0
step() {  # step NAME COMMAND...: runs one suite, keeps going on failure;
          # a suite that writes no report into $results fails too
    local name=$1; shift
    echo "== $name"
    touch "$results/.step"
    if ! "$@"; then
        echo "== $name: FAILED"; failed=1
    elif [ -z "$(find "$results" -maxdepth 1 -newer "$results/.step" \( -name '*.xml' -o -name '*.txt' \))" ]; then
        echo "== $name: FAILED (it wrote no report)"; failed=1
    fi
}

source scripts/lib/wine.sh
wine_up
trap wine_down EXIT
# Report paths for the Wine suites. wine64 runs Wine's own winepath program;
# the winepath command itself comes only with Debian's wine package.
winpath() { wine64 winepath -w "$1"; }

# The disabled tests (slow ones, such as the entry over 4 GiB) run here too.
step "unit tests, native" scripts/with-test-server.sh \
    build/native/tests/tavrine_tests --gtest_also_run_disabled_tests --gtest_output=xml:"$results/native.xml"
step "unit tests, Windows build under Wine" scripts/with-test-server.sh \
    wine64 build/windows/tests/tavrine_tests.exe --gtest_also_run_disabled_tests --gtest_output=xml:"$(winpath "$results/windows.xml")"
# Under Wine the locale is the host's at the process start, so the texts that
# depend on the language are checked a second time in French.
step "unit tests, Windows build under Wine, in French" env LC_ALL=fr_FR.UTF-8 scripts/with-test-server.sh \
    wine64 build/windows/tests/tavrine_tests.exe \
    --gtest_filter='Locale.*:ProgressTest.*:unzipFixture.reports*:DownloadTest.ProgressFileShowsTheResumedCount' \
    --gtest_output=xml:"$(winpath "$results/windows-fr.xml")"
step "end-to-end scenarios" tests/e2e/run.sh "$results"
step "executable headers and resources" tests/pe/run.sh "$results"
step "publishing script and build settings" /usr/bin/python3 tests/publish/publish_test.py "$results"
fuzz() {  # fuzz TARGET NAME: a bounded fuzzing run; a crash, leak, hang or broken promise fails it
    local verdict=failed log=$results/fuzz-$1.log
    tests/fuzz/run.sh "$1" -max_total_time="${TAVRINE_FUZZ_SECONDS:-60}" >"$log" 2>&1 && verdict=passed
    tail -n "$([ $verdict = passed ] && echo 1 || echo 40)" "$log"  # "Done N runs in T second(s)"
    echo "fuzz $2: $verdict" >>"$results/fuzz.txt"
    [ $verdict = passed ]
}
step "fuzzing the ZIP reader" fuzz zip "zip reader"
step "fuzzing the version and manifest reader" fuzz documents "documents reader"
step "fuzzing the file index reader" fuzz index "file index reader"
tsan() {  # the extraction's tests in a build of their own under ThreadSanitizer
    local verdict=failed
    cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null &&
        cmake --build build/tsan -j2 --target tavrine_extraction_tests &&
        TSAN_OPTIONS=halt_on_error=1 build/tsan/tests/tavrine_extraction_tests && verdict=passed
    echo "extraction under ThreadSanitizer: $verdict" >"$results/tsan.txt"
    [ $verdict = passed ]
}
step "extraction tests under ThreadSanitizer, native" tsan
step "benchmarks, quick runs" bench/quick.sh "$results"

python3 scripts/lib/summarize.py "$results" || failed=1
exit $failed
