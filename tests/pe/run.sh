#!/usr/bin/env bash
# The executable checks of the test command: the built Tavrine.exe's headers
# and resources, the same on a copy Authenticode-signed by the publishing
# script, then a contact sheet of the icons it carries.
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
tests/pe/authenticode.sh "$exe" "$results/pe.txt" || status=1
if ! tests/pe/contact_sheet.sh "$icons" artifacts/icons-contact-sheet.png; then
    echo "pe: icons contact sheet: failed" | tee -a "$results/pe.txt"
    status=1
fi
exit "$status"
