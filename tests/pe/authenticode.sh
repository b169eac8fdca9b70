#!/usr/bin/env bash
# Authenticode through the publishing script: a throwaway root and
# code-signing certificate, made here and removed afterwards, sign the
# executable as it is published. The signature must verify against that root
# and against no other, version.json must name the signed file, and the
# executable checks must pass on the signed file as well.
# Usage: authenticode.sh EXE RESULTS_FILE   (appends "pe: ...: passed|failed")
set -uo pipefail
cd "$(dirname "$0")/../.."
exe=$1 results=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0

verdict() {  # verdict NAME STATUS
    local v=passed
    [ "$2" -eq 0 ] || { v=failed; status=1; }
    echo "pe: authenticode $1: $v" | tee -a "$results"
}

certificates() {  # the root, the code-signing certificate and its key
    openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -out root.pem -days 2 \
        -subj "/CN=Tavrine Test Root" -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign" &&
    openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 2 \
        -subj "/CN=Tavrine Other Root" &&
    openssl req -new -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/CN=Tavrine Test Publisher" &&
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=codeSigning" >signer.ext &&
    openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 1 \
        -extfile signer.ext -out signer.pem
} >/dev/null 2>&1

(cd "$work" && certificates)
mkdir -p "$work/game" && echo game >"$work/game/Game.exe"
python3 scripts/publish.py --game "$work/game" --exe Game.exe --version 1 --launcher "$exe" \
    --launcher-version 1.0.3 --out "$work/tree" \
    --authenticode-cert "$work/signer.pem" --authenticode-key "$work/signer.key" >/dev/null
verdict "signing by the publishing script" $?
signed=$work/tree/Tavrine.exe

osslsigncode verify -CAfile "$work/root.pem" -in "$signed" >"$work/verify.txt" 2>&1
verdict "signature verifies against the test root" $?
! osslsigncode verify -CAfile "$work/other.pem" -in "$signed" >/dev/null 2>&1
verdict "signature refused against another root" $?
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
exit $status
