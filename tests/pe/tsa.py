#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamping authority on loopback, for the
Authenticode checks: each query POSTed as application/timestamp-query is
answered with `openssl ts -reply`, signed by the given key and certificate.

Usage: tsa.py KEY CERT DIR
Listens on 127.0.0.1 at a free port, prints that port as its first line, and
serves until it is ended. DIR (made if missing) holds its configuration, its
serial number and the query and reply at hand. Python standard library only.
"""
import http.server
import pathlib
import subprocess
import sys

CONFIG = """\
[tsa]
default_tsa = throwaway
[throwaway]
serial = {serial}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
"""


class Authority(http.server.BaseHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.headers.get("Content-Type") != "application/timestamp-query":
            self.send_error(415, "not a time-stamp query")
            return
        reply = self.server.stamp(query)
        if reply is None:
            self.send_error(500, "openssl ts could not answer")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)


def stamper(key, cert, work):
    """The function that turns a query's bytes into a reply's, None on failure."""
    config = work / "tsa.cnf"
    config.write_text(CONFIG.format(serial=work / "serial"))
    query, reply = work / "query.tsq", work / "reply.tsr"

    def stamp(data):
        query.write_bytes(data)
        p = subprocess.run(["openssl", "ts", "-reply", "-queryfile", str(query), "-inkey", key,
                            "-signer", cert, "-config", str(config), "-out", str(reply)],
                           capture_output=True, text=True)
        if p.returncode != 0:
            print(f"tsa: openssl ts failed: {p.stderr.strip()}", file=sys.stderr, flush=True)
            return None
        return reply.read_bytes()
    return stamp


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: tsa.py KEY CERT DIR")
    key, cert, work = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3])
    work.mkdir(parents=True, exist_ok=True)
    server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
    server.stamp = stamper(key, cert, work)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
