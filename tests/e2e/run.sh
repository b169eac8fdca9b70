#!/usr/bin/env bash
# End-to-end scenarios: the native launcher, then Tavrine.exe under Wine and
# Xvfb, each first with no server, then against the test server and then
# against nginx, on the port the development build's base address names.
set -uo pipefail
cd "$(dirname "$0")/../.."
results=${1:-artifacts/results}
mkdir -p "$results"
export TAVRINE_TEST_PORT=8443

if [ -z "${DISPLAY:-}" ]; then
    Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    trap 'kill $xvfb 2>/dev/null' EXIT
    export DISPLAY=:77
fi

status=0
for build in native wine; do
    python3 tests/e2e/e2e.py --build $build --phase offline --results "$results" || status=1
    served=$(mktemp -d)
    TAVRINE_TEST_ROOT=$served scripts/with-test-server.sh \
        python3 tests/e2e/e2e.py --build $build --phase online --results "$results" || status=1
    # The same launcher against nginx with the update server's configuration.
    TAVRINE_TEST_ROOT=$served TAVRINE_TEST_PORT=0 TAVRINE_TEST_NGINX_PORT=8443 scripts/with-test-server.sh \
        python3 tests/e2e/e2e.py --build $build --phase nginx --results "$results" || status=1
    rm -rf "$served"
done
exit $status
