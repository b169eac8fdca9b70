#!/bin/bash
# Pack download benchmark: the launcher's download (transfer into the partial
# file, then a SHA-256 pass over it, then the rename) against `curl -o`
# followed by `openssl dgst -sha256`, for the same pack from the same local
# HTTPS server (nginx: HTTP/1.1 and HTTP/2 over TLS 1.3), alternating the two
# in one run. Prints each round, then the medians and, for scripts to read,
# "ratio launcher/curl+openssl R peak M MiB": the median ratio of wall times
# and the launcher's peak memory (maximum resident set size).
#
#   bench/download_bench.sh [ROUNDS] [PACK_MIB]      (defaults 5 and 600)
#   bench/download_bench.sh --quick                  (1 round of 8 MiB: does it still run?)
#
# Needs root: it installs missing packages and trusts its throwaway
# certificate through the system store for the run, removing it afterwards.
set -euo pipefail

if [ "${1:-}" = --quick ]; then set -- 1 8; fi
rounds=${1:-5}
pack_mib=${2:-600}
source "$(dirname "$0")/lib.sh"
work=$(mktemp -d /tmp/tavrine-download-bench.XXXXXX)
chmod 755 "$work"  # nginx's workers read the pack as an unprivileged user
ca_file=/usr/local/share/ca-certificates/tavrine-download-bench-$$.crt
nginx_pid=""

cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    if [ -f "$ca_file" ]; then
        rm -f "$ca_file"
        update-ca-certificates >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

echo "== building the driver"
driver=$(build_driver download_driver)

echo "== making a pack of at least $pack_mib MiB"
mkdir -p "$work/www/tavrine/game" "$work/out" "$work/nginx"
python3 "$repo/bench/make_pack.py" "$work/www/tavrine/game/pack.zip" "$pack_mib"
pack=$work/www/tavrine/game/pack.zip
size=$(stat -c %s "$pack")
digest=$(openssl dgst -sha256 -r "$pack" | cut -d' ' -f1)

echo "== starting nginx with a throwaway certificate"
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost,IP:127.0.0.1 \
    -keyout "$work/nginx/key.pem" -out "$work/nginx/cert.pem" 2>/dev/null
cp "$work/nginx/cert.pem" "$ca_file"
update-ca-certificates >/dev/null 2>&1
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$port ssl http2;
        ssl_certificate $work/nginx/cert.pem;
        ssl_certificate_key $work/nginx/key.pem;
        ssl_protocols TLSv1.3;
        root $work/www;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
nginx_pid=$!
base=https://localhost:$port/tavrine/
for _ in $(seq 50); do curl -sf -o /dev/null -r 0-0 "${base}game/pack.zip" && break; sleep 0.1; done
echo "pack: $size bytes, $(curl -s -o /dev/null -w 'curl speaks HTTP/%{http_version}' "${base}game/pack.zip")"

now() { date +%s%N; }
# Each round sets the globals launcher_us/rss_kib or curl_us/curl_rss_kib.
launcher_round() {
    rm -f "$work/out/pack.zip" "$work/out/pack.zip.part"
    local t0 t1
    t0=$(now)
    /usr/bin/time -f %M -o "$work/rss" "$driver" "$base" pack.zip "$size" "$digest" \
        "$work/out/pack.zip"
    t1=$(now)
    cmp -s "$pack" "$work/out/pack.zip" || { echo "launcher: wrong file" >&2; exit 1; }
    launcher_us=$(( (t1 - t0) / 1000 ))
    rss_kib=$(cat "$work/rss")
}
curl_round() {
    rm -f "$work/out/curl.zip"
    local t0 t1 got
    t0=$(now)
    /usr/bin/time -f %M -o "$work/curl-rss" curl -s -o "$work/out/curl.zip" "${base}game/pack.zip"
    got=$(openssl dgst -sha256 -r "$work/out/curl.zip" | cut -d' ' -f1)
    t1=$(now)
    [ "$got" = "$digest" ] || { echo "curl: wrong digest" >&2; exit 1; }
    curl_us=$(( (t1 - t0) / 1000 ))
    curl_rss_kib=$(cat "$work/curl-rss")
}

echo "== $rounds rounds, alternating"
results=()
for r in $(seq "$rounds"); do
    launcher_round
    curl_round
    rm -f "$work/out/"*
    awk -v r="$r" -v l="$launcher_us" -v c="$curl_us" -v m="$rss_kib" -v cm="$curl_rss_kib" 'BEGIN {
        printf "round %d: launcher %.0f ms, curl+openssl %.0f ms, ratio %.3f; max RSS launcher %.1f MiB, curl %.1f MiB\n",
               r, l / 1000, c / 1000, l / c, m / 1024, cm / 1024 }'
    results+=("$launcher_us $curl_us $rss_kib $curl_rss_kib")
done

printf '%s\n' "${results[@]}" | python3 "$repo/bench/medians.py" launcher curl+openssl
