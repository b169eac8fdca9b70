#!/bin/bash
# Patch update benchmark: a player with version 1 of the game installed
# updates to version 2, in which 1 % of the pack's files changed (spread over
# the pack, same names, new content), (a) by patch, the manifest naming the
# pack's file index, so that only the changed records are fetched by byte
# ranges, and (b) from the pack, the index left out, so that the whole pack is
# downloaded and extracted; alternating in one run, from the same local HTTPS
# server (nginx, HTTP/2, TLS 1.3). The large pack is the extraction
# benchmark's (about 760 MB in 3,030 entries). Each update is checked
# against the version's index afterwards (every file's digest, nothing more):
# a failed update stops the run. The installed files are in the page cache,
# as after a recent session of the game.
#
# It also counts the bytes that nginx sent during each patch ($bytes_sent in
# its log) against the changed records' bytes plus the index's, and times a
# patch of 300 changed records (version 3, from version 1) through a proxy
# that holds every chunk the client sends for 50 ms before passing it on
# (bench/delay_proxy.py), so that each answer comes 50 ms later.
#
# Then the checks of the kept file index, on the large pack's installation of
# version 1 (its index kept beside it): the quick check of every start, which
# looks at each entry, against find listing each file's size, the check's own
# time against find's whole run; a repair of 30 missing files against the
# patch that fetches the same 30 files changed (version 4); and --verify of
# the whole installation, which hashes every file, against openssl hashing
# every file; the drivers' and the tools' whole runs.
#
# Last, the same patch against the pack update on a game of many small
# entries (500,000 files of 1 KiB, 1 % changed; its index tens of MB), where
# the patch's memory is what it holds per entry: the goal for its peak is
# the index's size plus 32 MiB.
#
# Prints each round, the medians and, for scripts to read:
#   ratio patch/pack R peak M MiB     median ratio of wall times, the patch's peak memory
#   ratio sent/changed R              median bytes sent over the changed records' and index's bytes
#   latency 300 records S s           median time of the patch behind the 50 ms proxy
#   ratio check/find R                median quick check's time over find's
#   ratio repair/patch R              median repair of 30 missing files over their patch
#   ratio verify/openssl R            median --verify over openssl hashing each file
#   ratio patch/pack many R peak M MiB  the same as the first, on the game of many entries
# The goals are printed beside them, never asserted.
#
#   bench/patch_bench.sh [ROUNDS]      (default 5)
#   bench/patch_bench.sh --quick       (1 round, packs of about 600 and 2,000 small files: does it still run?)
#
# Needs root: it installs missing packages and trusts its throwaway
# certificate through the system store for the run, removing it afterwards.
set -euo pipefail

kind=large files=3000 many=500000
if [ "${1:-}" = --quick ]; then set -- 1; kind=small files=600 many=2000; fi
rounds=${1:-5}
far_records=300 delay_ms=50 repaired=30
source "$(dirname "$0")/lib.sh"
mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/patch-bench.XXXXXX")  # the same disk as a data directory
# What nginx serves, where its unprivileged workers can read it wherever the
# clone lies.
served=$(mktemp -d /tmp/tavrine-patch-bench.XXXXXX)
proxy_pid=""
trap '[ -n "$proxy_pid" ] && kill "$proxy_pid"; nginx_down; rm -rf "$work" "$served"' EXIT

echo "== building the driver"
driver=$(build_driver patch_driver)
checker=$(build_driver check_driver)

echo "== making versions 1, 2 and 3 of the $kind pack"
game=$served/www/tavrine/game
mkdir -p "$game"
python3 "$repo/bench/make_tree_pack.py" "$game/v1.zip" $kind $files
/usr/bin/python3 "$repo/scripts/publish.py" --index-only "$game/v1.zip" "$game/v1.zip.files"
entries=$(unzip -Z1 "$game/v1.zip" | wc -l)
changed=$((entries / 100 > 2 ? entries / 100 : 2))
changed_bytes=$(/usr/bin/python3 "$repo/bench/make_patch_pack.py" "$game/v1.zip" "$game/v2.zip" $changed)
/usr/bin/python3 "$repo/bench/make_patch_pack.py" "$game/v1.zip" "$game/v3.zip" $far_records >/dev/null
/usr/bin/python3 "$repo/bench/make_patch_pack.py" "$game/v1.zip" "$game/v4.zip" $repaired >/dev/null
declare -A size sha index_sha
versions() {  # versions V...: the size and digests of each version's pack and index in $game
    local v
    for v in "$@"; do
        size[$v]=$(stat -c %s "$game/v$v.zip")
        sha[$v]=$(openssl dgst -sha256 -r "$game/v$v.zip" | cut -d' ' -f1)
        index_sha[$v]=$(openssl dgst -sha256 -r "$game/v$v.zip.files" | cut -d' ' -f1)
    done
}
versions 1 2 3 4
changed_bytes=$((changed_bytes + $(stat -c %s "$game/v2.zip.files")))
echo "pack: ${size[1]} bytes, $entries entries; version 2: $changed changed," \
     "$changed_bytes bytes of records and index; version 3: $far_records changed"

echo "== starting nginx with a throwaway certificate, and the ${delay_ms} ms proxy before it"
nginx_up "$served" "$served/www"
proxy_port=$(free_port)
python3 "$repo/bench/delay_proxy.py" "$proxy_port" "$nginx_port" $delay_ms &
proxy_pid=$!
far_base=https://localhost:$proxy_port/tavrine/
wait_for_server "$far_base"

now() { date +%s%N; }
# update BASE VERSION patch|pack: brings the data directory's game to VERSION
# with the driver, then checks it; sets the globals us (wall microseconds)
# and kib (max RSS). A failure of either ends the run.
update() {
    local index=() t0 t1
    [ "$3" = patch ] && index=("v$2.zip.files" "${index_sha[$2]}")
    sync  # the write-back of the last run's files does not fall into this one's time
    t0=$(now)
    LocalAppData=$work/data /usr/bin/time -f %M -o "$work/rss" \
        "$driver" "$1" "$2" "v$2.zip" "${size[$2]}" "${sha[$2]}" "${index[@]}"
    t1=$(now)
    python3 "$repo/bench/check_tree.py" "$work/data/Tavrine/game" "$game/v$2.zip.files" "$2"
    us=$(( (t1 - t0) / 1000 ))
    kib=$(cat "$work/rss")
}

echo "== installing version 1 from its pack, once"
update "$base" 1 pack
mv "$work/data" "$work/installed"

echo "== $rounds rounds, alternating patch and pack, then the patch of $far_records records behind the proxy"
rows=() ratios=() latencies=()
for r in $(seq "$rounds"); do
    install_copy "$work/installed/Tavrine/game" "$work/data"
    : >"$nginx_log"
    update "$base" 2 patch
    p=$us pm=$kib sent=$(nginx_sent)
    install_copy "$work/installed/Tavrine/game" "$work/data"
    update "$base" 2 pack
    k=$us km=$kib
    install_copy "$work/installed/Tavrine/game" "$work/data"
    update "$far_base" 3 patch
    echo "round $r: patch $((p / 1000)) ms, pack $((k / 1000)) ms; sent $sent bytes;" \
         "$far_records records behind the proxy $((us / 1000)) ms"
    rows+=("$p $k $pm $km")
    ratios+=("$(awk -v s="$sent" -v c="$changed_bytes" 'BEGIN { print s / c }')")
    latencies+=("$(awk -v f="$us" 'BEGIN { print f / 1e6 }')")
done

echo "goals: patch/pack at most 0.2, sent/changed at most 1.05, peak under 24 MiB, latency under 3 s"
printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" patch pack
printf 'ratio sent/changed %.2f\n' "$(printf '%s\n' "${ratios[@]}" | median)"
printf 'latency %d records %.2f s\n' $far_records "$(printf '%s\n' "${latencies[@]}" | median)"

echo "== the kept index of version 1: $rounds rounds of the quick check and find, a repair of $repaired" \
     "missing files and their patch, --verify and openssl"
# The files version 4 changed: the ones the repair finds missing.
gone=$(awk 'NR == FNR { if (FNR > 1 && $1 != "+") sha[$5] = $1; next }
            FNR > 1 && $1 != "+" && sha[$5] != $1 { print $5 }' "$game/v1.zip.files" "$game/v4.zip.files")
[ "$(echo "$gone" | wc -l)" = $repaired ] || { echo "version 4 does not change $repaired files" >&2; exit 1; }
# check quick|full: the driver's check of the data directory's game against
# version 1's index, kept there; sets check_us (the check's own time) and us
# (the driver's whole run). The game is version 1 afterwards, or the run ends.
check() {
    local t0 t1 out
    cp "$game/v1.zip.files" "$work/data/Tavrine/game.files"
    sync
    t0=$(now)
    out=$(LocalAppData=$work/data "$checker" "$1" "$base" v1.zip "${size[1]}" v1.zip.files "${index_sha[1]}")
    t1=$(now)
    python3 "$repo/bench/check_tree.py" "$work/data/Tavrine/game" "$game/v1.zip.files" 1
    check_us=${out#check } check_us=${check_us% us}
    us=$(( (t1 - t0) / 1000 ))
}
# timed COMMAND...: sets us to the command's wall microseconds.
timed() {
    local t0 t1
    t0=$(now)
    "$@" >/dev/null
    t1=$(now)
    us=$(( (t1 - t0) / 1000 ))
}
hash_each() { find "$1" -type f -print0 | xargs -0 openssl dgst -sha256; }
checks=() repairs=() verifies=()
for r in $(seq "$rounds"); do
    install_copy "$work/installed/Tavrine/game" "$work/data"
    # Neither goes first on a colder cache of the fresh copy's entries.
    find "$work/data/Tavrine/game" >/dev/null
    check quick
    c=$check_us
    timed find "$work/data/Tavrine/game" -printf '%s\n'
    f=$us
    (cd "$work/data/Tavrine/game" && echo "$gone" | xargs rm)
    check quick
    rp=$us
    install_copy "$work/installed/Tavrine/game" "$work/data"
    update "$base" 4 patch
    pt=$us
    install_copy "$work/installed/Tavrine/game" "$work/data"
    check full
    v=$us
    timed hash_each "$work/data/Tavrine/game"
    echo "round $r: check $c us, find $f us; repair $((rp / 1000)) ms, patch $((pt / 1000)) ms;" \
         "verify $((v / 1000)) ms, openssl $((us / 1000)) ms"
    checks+=("$(awk -v a="$c" -v b="$f" 'BEGIN { print a / b }')")
    repairs+=("$(awk -v a="$rp" -v b="$pt" 'BEGIN { print a / b }')")
    verifies+=("$(awk -v a="$v" -v b="$us" 'BEGIN { print a / b }')")
done
echo "goals: check/find at most 1.5, repair/patch at most 1.0, verify/openssl at most 1.3 on two cores"
printf 'ratio check/find %.2f\n' "$(printf '%s\n' "${checks[@]}" | median)"
printf 'ratio repair/patch %.2f\n' "$(printf '%s\n' "${repairs[@]}" | median)"
printf 'ratio verify/openssl %.2f\n' "$(printf '%s\n' "${verifies[@]}" | median)"
rm -rf "$work/data" "$work/installed"

echo "== a game of $many small entries: versions 1 and 2, 1 % changed; $rounds rounds, alternating patch and pack"
# The functions above read the globals: this game's folder and versions.
game=$served/www/many/game
mkdir -p "$game"
python3 "$repo/bench/make_tree_pack.py" "$game/v1.zip" many $many
/usr/bin/python3 "$repo/scripts/publish.py" --index-only "$game/v1.zip" "$game/v1.zip.files"
/usr/bin/python3 "$repo/bench/make_patch_pack.py" "$game/v1.zip" "$game/v2.zip" $((many / 100)) >/dev/null
versions 1 2
index_bytes=$(stat -c %s "$game/v2.zip.files")
many_base=https://localhost:$nginx_port/many/
update "$many_base" 1 pack
mv "$work/data" "$work/installed"
rows=()
for r in $(seq "$rounds"); do
    install_copy "$work/installed/Tavrine/game" "$work/data"
    update "$many_base" 2 patch
    p=$us pm=$kib
    install_copy "$work/installed/Tavrine/game" "$work/data"
    update "$many_base" 2 pack
    echo "round $r, many entries: patch $((p / 1000)) ms, pack $((us / 1000)) ms; peak $((pm / 1024)) MiB"
    rows+=("$p $us $pm $kib")
done
rm -rf "$work/data" "$work/installed"
echo "goals, many entries: patch/pack at most 0.3, peak at most the index's" \
     "$(awk -v b="$index_bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MiB + 32 MiB"
printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" --case many patch pack
