#!/bin/bash
# Chunk patch benchmark: a player with version 1 of the chunk benchmarks' game
# installed (bench/make_chunk_game.py: four data files of 256 MiB, two
# text-like and deflated, two random and stored, and 1,000 small files)
# updates to version 2 (in the data files 64 in-place edits of 4 KiB and 8
# insertions and 8 deletions of 64 KiB, and 10 small files changed), both
# published by scripts/publish.py, (a) with version 2's chunk index, so that
# the installed data files are cut and only the chunks they lack are fetched,
# (b) with a version 1 index of the same pack, which fetches whole changed
# files (or the pack, past half of it), and (c) from the pack, no index; in
# turn in each round, from the same local HTTPS server (nginx, HTTP/2, TLS
# 1.3). Version 1 was installed from its pack with its chunk index, which
# the launcher keeps, as a player's launcher does: (a) takes the installed
# data files' cut from it and reads each once, to rebuild it. Each update is
# checked against version 2's index afterwards (every file's digest, nothing
# more): a failed update stops the run. The installed files are in the page
# cache, as after a recent session of the game, and the memory the updates
# write into was used once before (lib.sh, warm_memory).
#
# It counts the bytes nginx sent ($bytes_sent in its log) for (a) against the
# least a chunk patch must fetch (bench/changed_chunks.py: the stored bytes of
# the chunks that version 1's same-named file lacks, the changed records) plus
# the index, and against (b)'s. It times the patch's cutting and hashing of
# the installed data files (bench/cut_driver.cpp, the patch's own code on its
# threads) against one `openssl dgst -sha256` of the same files (two at once
# shown beside it). Then bench/publish_vs_zip.sh over version 1.
#
# Prints each round, the medians and, for scripts to read:
#   ratio chunk/pack R peak M MiB      median ratio of wall times of (a) and (c), (a)'s peak memory
#   ratio sent/changed-chunks R        median bytes sent for (a) over the least it must fetch
#   ratio chunk/file-patch bytes R     median bytes sent for (a) over (b)'s
#   ratio cut/openssl R                median ratio of wall times
#   ratio publish/zip R size S         from bench/publish_vs_zip.sh
# The goals are printed beside them, never asserted.
#
#   bench/chunk_bench.sh [ROUNDS]      (default 3)
#   bench/chunk_bench.sh --quick       (1 round, data files of 8 MiB: does it still run?)
#
# Needs root: it installs missing packages and trusts its throwaway
# certificate through the system store for the run, removing it afterwards.
set -euo pipefail

data_mib=256
if [ "${1:-}" = --quick ]; then set -- 1; data_mib=8; fi
rounds=${1:-3}
source "$(dirname "$0")/lib.sh"
py=/usr/bin/python3  # Debian's, with the numpy that publishing needs
mkdir -p "$repo/build"
work=$(mktemp -d "$repo/build/chunk-bench.XXXXXX")  # the same disk as a data directory
# What nginx serves, where its unprivileged workers can read it wherever the
# clone lies.
served=$(mktemp -d /tmp/tavrine-chunk-bench.XXXXXX)
trap 'nginx_down; rm -rf "$work" "$served"' EXIT

echo "== building the drivers"
driver=$(build_driver patch_driver)
cutter=$(build_driver cut_driver)

echo "== making versions 1 and 2 of the game (data files of $data_mib MiB) and publishing them"
game=$served/www/tavrine/game
mkdir -p "$game"
$py "$repo/bench/make_chunk_game.py" "$work/v1" "$data_mib"
$py "$repo/bench/make_chunk_game.py" --edit "$work/v1" "$work/v2"
echo x >"$work/launcher"
publish() {  # publish VERSION: its pack and chunk index, served as vVERSION.zip[.files]
    $py "$repo/scripts/publish.py" --game "$work/v$1" --exe Game.exe --version "$1" \
        --launcher "$work/launcher" --launcher-version 1 --out "$work/tree$1" >/dev/null
    mv "$work/tree$1/game/game-$1.zip" "$game/v$1.zip"
    mv "$work/tree$1/game/game-$1.zip.files" "$game/v$1.zip.files"
    rm -rf "$work/tree$1"
}
publish 1
publish 2
$py "$repo/scripts/publish.py" --index-version 1 --index-only "$game/v2.zip" "$game/v2.zip.whole"
declare -A size sha index_sha
for v in 1 2; do
    size[$v]=$(stat -c %s "$game/v$v.zip")
    sha[$v]=$(openssl dgst -sha256 -r "$game/v$v.zip" | cut -d' ' -f1)
done
for index in v1.zip.files v2.zip.files v2.zip.whole; do
    index_sha[$index]=$(openssl dgst -sha256 -r "$game/$index" | cut -d' ' -f1)
done
least=$(( $($py "$repo/bench/changed_chunks.py" "$game/v1.zip.files" "$game/v2.zip.files") +
          $(stat -c %s "$game/v2.zip.files") ))
echo "packs: version 1 ${size[1]} bytes, version 2 ${size[2]} bytes; index $(stat -c %s "$game/v2.zip.files")" \
     "bytes, $(grep -c '^+ ' "$game/v2.zip.files") chunk lines ($(head -n 1 "$game/v2.zip.files"));" \
     "least to fetch, index included: $least bytes"

echo "== starting nginx with a throwaway certificate"
nginx_up "$served" "$served/www"

now() { date +%s%N; }
# update VERSION [INDEX]: brings the data directory's game to VERSION with
# the driver, patching with INDEX when given, and checks it; sets the globals
# us (wall microseconds) and kib (max RSS). A failure of either ends the run.
update() {
    local index=() t0 t1
    [ -n "${2:-}" ] && index=("$2" "${index_sha[$2]}")
    sync  # the write-back of the last run's files does not fall into this one's time
    t0=$(now)
    LocalAppData=$work/data /usr/bin/time -f %M -o "$work/rss" \
        "$driver" "$base" "$1" "v$1.zip" "${size[$1]}" "${sha[$1]}" "${index[@]}"
    t1=$(now)
    $py "$repo/bench/check_tree.py" "$work/data/Tavrine/game" "$game/v$1.zip.files" "$1"
    us=$(( (t1 - t0) / 1000 ))
    kib=$(cat "$work/rss")
}

echo "== installing version 1 from its pack, once, its chunk index kept beside it"
update 1 v1.zip.files
mv "$work/data" "$work/installed"
installed=$work/installed/Tavrine/game
timed() {  # prints the microseconds that the command took
    local t0
    t0=$(now)
    "$@" >/dev/null
    echo $(( ($(now) - t0) / 1000 ))
}
data_files=("$installed"/data/*.pak)
cut_installed() {
    local found
    found=$("$cutter" "$game/v2.zip.files" "${size[2]}" "$installed")
    [[ $found =~ \ [1-9][0-9]*\ chunks\ on\ disk ]] || { echo "cut_driver found no chunk: $found" >&2; return 1; }
}
openssl_alone() { openssl dgst -sha256 "${data_files[@]}"; }
openssl_two() { printf '%s\0' "${data_files[@]}" | xargs -0 -P 2 -n $(( (${#data_files[@]} + 1) / 2 )) openssl dgst -sha256; }

# Six times what an update writes, as the three updates and the copies
# before them churn through it (lib.sh, warm_memory).
warm_memory $((data_mib * 24 << 20))
echo "== $rounds rounds: chunk patch, file patch, pack; cutting against openssl (load $(cut -d' ' -f1-3 /proc/loadavg))"
rows=() sent_ratios=() byte_ratios=() cut_ratios=()
for r in $(seq "$rounds"); do
    install_copy "$installed" "$work/data"
    : >"$nginx_log"
    update 2 v2.zip.files
    a=$us am=$kib a_sent=$(nginx_sent)
    cp "$nginx_log" "$work/chunk-requests.log"
    cp "$work/data/Tavrine/launcher.log" "$work/chunk-run.log"
    install_copy "$installed" "$work/data"
    : >"$nginx_log"
    update 2 v2.zip.whole
    b=$us b_sent=$(nginx_sent)
    install_copy "$installed" "$work/data"
    update 2
    c=$us cm=$kib
    if ((r % 2)); then cut=$(timed cut_installed); o=$(timed openssl_alone); else o=$(timed openssl_alone); cut=$(timed cut_installed); fi
    o2=$(timed openssl_two)
    echo "round $r: chunk patch $((a / 1000)) ms, $a_sent bytes sent; file patch $((b / 1000)) ms, $b_sent bytes;" \
         "pack $((c / 1000)) ms; cutting $((cut / 1000)) ms, openssl $((o / 1000)) ms (two at once $((o2 / 1000)) ms)"
    rows+=("$a $c $am $cm")
    sent_ratios+=("$(awk -v s="$a_sent" -v l="$least" 'BEGIN { print s / l }')")
    byte_ratios+=("$(awk -v a="$a_sent" -v b="$b_sent" 'BEGIN { print a / b }')")
    cut_ratios+=("$(awk -v c="$cut" -v o="$o" 'BEGIN { print c / o }')")
done
echo "load after the rounds: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "the last chunk patch's log, its range requests counted:"
grep -v ' (bytes=' "$work/chunk-run.log" | sed 's/^/  /'
echo "  $(grep -c ' (bytes=' "$work/chunk-run.log") range requests, from" \
     "$(grep ' (bytes=' "$work/chunk-run.log" | sed -n '1p;$p' | cut -d' ' -f2 | paste -sd' ' | sed 's/ / to /')"
echo "its requests (bytes sent, status, range): $(wc -l <"$work/chunk-requests.log"), the largest:"
sort -rn "$work/chunk-requests.log" | head -n 5 | sed 's/^/  /'
nginx_down
rm -rf "$work/data" "$work/installed"

echo "goals: chunk/pack at most 0.35, peak under 32 MiB, sent/changed-chunks at most 1.05," \
     "chunk/file-patch bytes at most 0.03, cut/openssl at most 1.3"
printf '%s\n' "${rows[@]}" | python3 "$repo/bench/medians.py" chunk pack
printf 'ratio sent/changed-chunks %.2f\n' "$(printf '%s\n' "${sent_ratios[@]}" | median)"
printf 'ratio chunk/file-patch bytes %.3f\n' "$(printf '%s\n' "${byte_ratios[@]}" | median)"
printf 'ratio cut/openssl %.2f\n' "$(printf '%s\n' "${cut_ratios[@]}" | median)"

echo "== publishing version 1 against zip -6 -r"
"$repo/bench/publish_vs_zip.sh" "$rounds" "$work/v1"
