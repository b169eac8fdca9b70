#!/usr/bin/env bash
# The executable checks of the test command: the built Tavrine.exe's headers,
# imports, size budget and resources, the same on a copy Authenticode-signed
# by the publishing script, then a contact sheet of the icons it carries.
# Where the executable's bytes go lands in artifacts/exe-size.txt.
# Usage: run.sh [RESULTS_DIR]   (TAVRINE_EXE overrides build/windows/Tavrine.exe)
set -uo pipefail
cd "$(dirname "$0")/../.."
results=${1:-artifacts/results}
exe=${TAVRINE_EXE:-build/windows/Tavrine.exe}
mkdir -p "$results"
icons=$(mktemp -d)
trap 'rm -rf "$icons"' EXIT

python3 tests/pe/check_pe.py "$exe" --extract "$icons" | tee "$results/pe.txt"
status=${PIPESTATUS[0]}
# The budget check itself, tried one byte below the size: it must refuse.
size=$(stat -c %s "$exe")
over=$(python3 tests/pe/check_pe.py "$exe" --budget $((size - 1)))
if [ $? = 1 ] && grep -q "bytes, over its budget of" <<<"$over"; then
    echo "pe: the size check refuses a budget below the size: passed" | tee -a "$results/pe.txt"
else
    echo "pe: the size check refuses a budget below the size: failed" | tee -a "$results/pe.txt"
    status=1
fi
# Where the bytes go, for review: the largest contributors by object file.
[ -f "${exe%.exe}.map" ] && python3 scripts/exe_size.py "${exe%.exe}.map" --top 15 | tee artifacts/exe-size.txt
tests/pe/authenticode.sh "$exe" "$results/pe.txt" || status=1
if ! tests/pe/contact_sheet.sh "$icons" artifacts/icons-contact-sheet.png; then
    echo "pe: icons contact sheet: failed" | tee -a "$results/pe.txt"
    status=1
fi
exit "$status"
