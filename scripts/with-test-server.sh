#!/bin/bash
# Runs a command beside the local HTTPS test server (tests/server/README.md):
# a throwaway CA trusted through the system store for the run (trust.py),
# the server, an untrusted twin and a CONNECT proxy on free loopback ports
# (TAVRINE_TEST_PORT fixes the server's own port, for launchers built with
# the development base address). With TAVRINE_TEST_NGINX_PORT set, nginx with
# the update server's configuration serves the same root on that port too
# (tests/server/nginx.py).
# Keeps the command's exit status; removes the CA and stops the server on
# every exit.
set -euo pipefail

if [ $# -eq 0 ]; then
    echo "usage: $0 COMMAND [ARGS...]" >&2
    exit 2
fi

here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
# A unique name: runs of several people may overlap.
ca_file=$work/tavrine-test-$(basename "$work").crt
trusted=
server_pid=
nginx_pid=
own_root=

trust() { /usr/bin/python3 "$here/tests/server/trust.py" "$@"; }

cleanup() {
    for pid in $server_pid $nginx_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    if [ -n "$trusted" ]; then
        trust remove "$ca_file" || true
    fi
    if [ -n "$own_root" ]; then
        rm -rf "$own_root"
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# A CA and a localhost certificate signed by it, in directory $1.
make_ca() {
    local dir=$1 name=$2
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$dir/ca.key" -out "$dir/ca.crt" \
        -subj "/CN=$name" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout "$dir/server.key" -out "$dir/server.csr" \
        -subj "/CN=localhost" 2>/dev/null
    cat >"$dir/ext.cnf" <<EXT
basicConstraints=CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,IP:127.0.0.1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
    openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.crt" -CAkey "$dir/ca.key" \
        -CAcreateserial -days 2 -out "$dir/server.crt" -extfile "$dir/ext.cnf" 2>/dev/null
}

# Waits for FILE to appear while process PID runs; NAME names it in errors.
wait_for() {
    local file=$1 pid=$2 name=$3
    for _ in $(seq 200); do
        [ -f "$file" ] && return 0
        kill -0 "$pid" 2>/dev/null || { echo "$name failed to start" >&2; exit 2; }
        sleep 0.05
    done
    echo "$name did not start in time" >&2
    exit 2
}

make_ca "$work/trusted" "Tavrine Test CA $(basename "$work")"
make_ca "$work/untrusted" "Tavrine Untrusted CA $(basename "$work")"
cp "$work/trusted/ca.crt" "$ca_file"
trusted=1
trust add "$ca_file"

if [ -n "${TAVRINE_TEST_ROOT:-}" ]; then
    [ -d "$TAVRINE_TEST_ROOT" ] || { echo "TAVRINE_TEST_ROOT is not a directory" >&2; exit 2; }
    root=$(cd "$TAVRINE_TEST_ROOT" && pwd)
else
    own_root=$(mktemp -d)
    root=$own_root
fi
rm -f "$root/_faults.json" "$root/_requests.jsonl" "$root/_proxy.jsonl"

/usr/bin/python3 "$here/tests/server/testserver.py" --root "$root" \
    --cert "$work/trusted/server.crt" --key "$work/trusted/server.key" \
    --untrusted-cert "$work/untrusted/server.crt" --untrusted-key "$work/untrusted/server.key" \
    --ports-file "$work/ports.json" --port "${TAVRINE_TEST_PORT:-0}" &
server_pid=$!

wait_for "$work/ports.json" "$server_pid" "test server"
port() { /usr/bin/python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/ports.json" "$1"; }

if [ -n "${TAVRINE_TEST_NGINX_PORT:-}" ]; then
    /usr/bin/python3 "$here/tests/server/nginx.py" --root "$root" --dir "$work/nginx" \
        --cert "$work/trusted/server.crt" --key "$work/trusted/server.key" --port "$TAVRINE_TEST_NGINX_PORT" &
    nginx_pid=$!
    wait_for "$work/nginx/nginx.pid" "$nginx_pid" nginx
    export TAVRINE_TEST_NGINX="https://localhost:$TAVRINE_TEST_NGINX_PORT/"
fi

export TAVRINE_TEST_SERVER="https://localhost:$(port server)/"
export TAVRINE_TEST_UNTRUSTED="https://localhost:$(port untrusted)/"
export TAVRINE_TEST_PROXY="http://127.0.0.2:$(port proxy)"
export TAVRINE_TEST_ROOT="$root"
unset HTTPS_PROXY https_proxy NO_PROXY no_proxy ALL_PROXY all_proxy

status=0
"$@" || status=$?
exit "$status"
