#!/usr/bin/env bash
# Authenticode through the publishing script: a throwaway root, a code-signing
# and a time-stamping certificate under it, made here and removed afterwards,
# and a time-stamping authority on loopback (tsa.py) sign and timestamp the
# executable as it is published. The signature and its timestamp must verify
# against that root and against no other, still verify once the signing
# certificate has expired (a signature without timestamp does not), and
# version.json must name the signed file; the executable checks must pass on
# the signed file as well. A timestamp server that does not answer fails the
# publishing.
# Usage: authenticode.sh EXE RESULTS_FILE   (appends "pe: ...: passed|failed")
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$1 results=$2
work=$(mktemp -d)
tsa_pid=
trap '[ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null; rm -rf "$work"' EXIT
status=0

verdict() {  # verdict NAME STATUS
    local v=passed
    [ "$2" -eq 0 ] || { v=failed; status=1; }
    echo "pe: authenticode $1: $v" | tee -a "$results"
}

issue() {  # issue NAME COMMON_NAME EXTENDED_KEY_USAGE: NAME.pem and NAME.key under the root, for a day
    openssl req -new -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$2" &&
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=$3" >"$1.ext" &&
    openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -CAcreateserial -days 1 \
        -extfile "$1.ext" -out "$1.pem"
}

certificates() {  # the root, another root, the code-signing and time-stamping certificates
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
        -subj "/CN=Tavrine Test Root" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 \
        -subj "/CN=Tavrine Other Root" &&
    issue signer "Tavrine Test Publisher" codeSigning &&
    issue tsa "Tavrine Test Time Stamping" critical,timeStamping
} >/dev/null 2>&1

publish() {  # publish OUT [OPTION...]: the signed launcher lands in OUT/Tavrine.exe
    local out=$1
    shift
    # The loopback authority is asked directly, never through a proxy.
    env -u http_proxy -u HTTP_PROXY /usr/bin/python3 scripts/publish.py --game "$work/game" --exe Game.exe \
        --version 1 --launcher "$exe" --launcher-version 1.0.3 --out "$out" \
        --authenticode-cert "$work/signer.pem" --authenticode-key "$work/signer.key" "$@"
}

verify() {  # verify FILE ROOT TSA_ROOT [OPTION...]: osslsigncode's report in $work/verify.txt
    local file=$1 root=$2 tsa_root=$3
    shift 3
    osslsigncode verify -CAfile "$root" -TSA-CAfile "$tsa_root" "$@" -in "$file" >"$work/verify.txt" 2>&1
}

(cd "$work" && certificates)
mkdir -p "$work/game" && echo game >"$work/game/Game.exe"
exec 3< <(exec python3 tests/pe/tsa.py "$work/tsa.key" "$work/tsa.pem" "$work/tsa" 2>"$work/tsa.log")
tsa_pid=$!
read -r -t 30 port <&3
tsa_url=http://127.0.0.1:$port/

publish "$work/tree" --timestamp-url "$tsa_url" >/dev/null
verdict "signing and timestamping by the publishing script" $?
signed=$work/tree/Tavrine.exe
publish "$work/plain" >/dev/null
verdict "signing without a timestamp" $?

verify "$signed" "$work/root.pem" "$work/root.pem" &&
    grep -q "^Timestamp Server Signature verification: ok" "$work/verify.txt"
verdict "signature and timestamp verify against the test root" $?
grep -E "^\s*Timestamp time:|^Timestamp Server Signature verification:" "$work/verify.txt" |
    sed 's/^\s*/  osslsigncode verify: /'
! verify "$signed" "$work/other.pem" "$work/root.pem"
verdict "signature refused against another root" $?
# osslsigncode falls back to the present time when the timestamp fails: its
# own line tells.
verify "$signed" "$work/root.pem" "$work/other.pem"
grep -q "^Timestamp Server Signature verification: failed" "$work/verify.txt"
verdict "timestamp refused against another root" $?

# A day and a half on, the signing certificate has expired and the roots not yet.
later=$(($(date +%s) + 36 * 3600))
verify "$signed" "$work/root.pem" "$work/root.pem" -time "$later"
verdict "timestamped signature still valid once the certificate expired" $?
verify "$work/plain/Tavrine.exe" "$work/root.pem" "$work/root.pem" &&
    ! verify "$work/plain/Tavrine.exe" "$work/root.pem" "$work/root.pem" -time "$later"
verdict "signature without timestamp valid now, not once the certificate expired" $?

python3 - "$signed" "$exe" "$work/tree/version.json" <<'PY'
import hashlib, json, pathlib, sys
signed, unsigned, doc = (pathlib.Path(p) for p in sys.argv[1:])
d = json.loads(doc.read_text())
data = signed.read_bytes()
sys.exit(0 if data != unsigned.read_bytes() and d["sha256"] == hashlib.sha256(data).hexdigest()
         and d["size"] == len(data) else 1)
PY
verdict "version.json names the signed file" $?
python3 tests/pe/check_pe.py "$signed" | sed 's/^pe: /  signed file: /'
verdict "executable checks on the signed file" "${PIPESTATUS[0]}"

kill "$tsa_pid" && wait "$tsa_pid" 2>/dev/null
! publish "$work/down" --timestamp-url "$tsa_url" >/dev/null 2>&1 && [ ! -e "$work/down/Tavrine.exe" ]
verdict "publishing fails when the timestamp server does not answer" $?
exit $status
