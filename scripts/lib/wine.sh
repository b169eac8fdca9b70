# Sourced: a private Wine prefix for this run, ready before the first test.
# Sets WINEPREFIX, WINEDEBUG and PATH; wine_down stops the prefix's server.

wine_up() {
    export PATH="/usr/lib/wine:$PATH"
    export WINEDEBUG=-all
    export WINEPREFIX="${1:-$(mktemp -d /tmp/tavrine-wine.XXXXXX)}"
    # A prefix made while another wineserver starts leaves two services.exe,
    # so let its own server finish before anything runs in it.
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wine64 wineboot -i >"$WINEPREFIX.log" 2>&1 || true
    fi
    wineserver -w
    # One server for the whole run, its session started before the tests: a
    # session's start rewrites HKCU\Volatile Environment, where the tests put
    # LocalAppData, so a test racing that start would lose its setting.
    wineserver -p
    wine64 cmd /c exit >/dev/null 2>&1 || true
}

wine_down() {
    [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null || true
}
