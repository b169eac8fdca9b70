#!/usr/bin/env bash
# The main job from nothing: a local HTTPS update server with a small demo
# game, and a first run of the launcher that installs and starts it. Shows
# the progress reports as they come and the arguments the game received.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if command -v /usr/lib/wine/wine64 >/dev/null; then build=wine; preset=windows; else build=native; preset=native; fi
cmake --preset $preset >/dev/null
cmake --build --preset $preset -j2 --target Tavrine recorder
if [ $build = wine ]; then
    source scripts/lib/wine.sh
    wine_up
    trap wine_down EXIT
    if [ -z "${DISPLAY:-}" ]; then
        Xvfb :78 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
        trap 'kill $!; wine_down' EXIT
        export DISPLAY=:78
    fi
fi
served=$(mktemp -d)
TAVRINE_TEST_PORT=8443 TAVRINE_TEST_ROOT=$served scripts/with-test-server.sh \
    python3 scripts/lib/demo.py --build $build
rm -rf "$served"
