# Sourced by the benchmark scripts: sets up the machine as the test command
# does, builds the drivers with CMake and runs the local update server.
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

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx_up WORK ROOT: serves ROOT (which holds tavrine/) over HTTP/1.1 and
# HTTP/2 with TLS 1.3 on a free loopback port, with a throwaway certificate
# trusted through the system store until nginx_down. Each request's bytes
# sent ($bytes_sent), status and Range header go to WORK/nginx/access.log,
# one line each, the bytes first. Sets
# nginx_port, nginx_log (that log) and base, the launcher's base address.
nginx_pid="" nginx_ca=""
nginx_up() {
    local conf=$1/nginx
    mkdir -p "$conf"
    chmod 755 "$1"  # nginx's workers read the tree as an unprivileged user
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
        -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
        -keyout "$conf/key.pem" -out "$conf/cert.pem" 2>/dev/null
    nginx_ca=/usr/local/share/ca-certificates/tavrine-bench-$$.crt
    cp "$conf/cert.pem" "$nginx_ca"
    update-ca-certificates >/dev/null 2>&1
    nginx_port=$(free_port)
    nginx_log=$conf/access.log
    cat >"$conf/nginx.conf" <<CONF
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 64; }
http {
    log_format sent '\$bytes_sent \$status \$http_range';
    access_log $conf/access.log sent;
    sendfile on;
    client_body_temp_path $conf;
    proxy_temp_path $conf;
    fastcgi_temp_path $conf;
    uwsgi_temp_path $conf;
    scgi_temp_path $conf;
    server {
        listen 127.0.0.1:$nginx_port ssl http2;
        ssl_certificate $conf/cert.pem;
        ssl_certificate_key $conf/key.pem;
        ssl_protocols TLSv1.3;
        root $2;
    }
}
CONF
    nginx -c "$conf/nginx.conf" -p "$conf" -g 'daemon off;' &
    nginx_pid=$!
    base=https://localhost:$nginx_port/tavrine/
    wait_for_server "$base"
}

# wait_for_server BASE: until BASE answers (404 included), 5 s at most.
wait_for_server() {
    for _ in $(seq 50); do curl -s -o /dev/null "$1" && return; sleep 0.1; done
    echo "no server at $1" >&2
    return 1
}

# nginx_sent: the bytes nginx logged since its log was last emptied.
nginx_sent() {
    sleep 0.2  # the last answer's line is written once it is sent
    awk '{ n += $1 } END { print n + 0 }' "$nginx_log"
}

# install_copy GAME DATA: a player with GAME installed, DATA its LocalAppData
# (what was there before is deleted), with the file index kept beside GAME
# when there is one.
install_copy() {
    rm -rf "$2"
    mkdir -p "$2/Tavrine"
    cp -a "$1" "$2/Tavrine/game"
    [ ! -f "$1.files" ] || cp "$1.files" "$2/Tavrine/game.files"
}

# warm_memory BYTES: touches that much memory once, in a file of the memory
# file system written and deleted. On a virtual machine a page used for the
# first time costs a fault in the host (measured here: a first write of
# 1 GiB took 1.9 s of system time, the next ones 0.2 s), which a player's PC,
# up for a while, does not pay; updates that write a GiB of new files would
# time the host instead of themselves.
warm_memory() {
    local f
    f=$(mktemp /dev/shm/tavrine-warm.XXXXXX)
    # Where the memory file system is smaller, less is warmed and the run goes on.
    head -c "$1" /dev/zero >"$f" 2>/dev/null || echo "warm_memory: /dev/shm took less than $1 bytes" >&2
    rm -f "$f"
}

# median: the median of the numbers on standard input, one a line.
median() {
    sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

nginx_down() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    if [ -n "$nginx_ca" ] && [ -f "$nginx_ca" ]; then
        rm -f "$nginx_ca"
        update-ca-certificates >/dev/null 2>&1 || true
    fi
}
