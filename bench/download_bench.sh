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
trap 'nginx_down; rm -rf "$work"' EXIT

echo "== building the driver"
driver=$(build_driver download_driver)

echo "== making a pack of at least $pack_mib MiB"
mkdir -p "$work/www/tavrine/game" "$work/out"
python3 "$repo/bench/make_pack.py" "$work/www/tavrine/game/pack.zip" "$pack_mib"
pack=$work/www/tavrine/game/pack.zip
size=$(stat -c %s "$pack")
digest=$(openssl dgst -sha256 -r "$pack" | cut -d' ' -f1)

echo "== starting nginx with a throwaway certificate"
nginx_up "$work" "$work/www"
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
