#!/usr/bin/python3
"""Loopback HTTPS server for the tests: serves a directory tree, logs every
request, injects the faults listed in ROOT/_faults.json, and runs a CONNECT
proxy beside it. See README.md in this folder for the formats."""

import argparse
import gzip
import http.server
import json
import os
import re
import selectors
import socket
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

MAX_WAIT = 300.0        # cap on every delay a rule asks for, seconds
IDLE_TIMEOUT = 120.0    # a silent connection is dropped after this long
CHUNK = 64 * 1024
LOOPBACK = {"localhost", "127.0.0.1", "127.0.0.2", "::1", "[::1]"}
PROXY_ADDRESS = "127.0.0.2"

log_lock = threading.Lock()


def append_line(path, record):
    with log_lock, open(path, "a", encoding="utf-8") as f:
        f.write(json.dumps(record) + "\n")


def seconds(rule, key, default=0.0):
    return max(0.0, min(float(rule.get(key, default)), MAX_WAIT))


class Faults:
    """The rules of ROOT/_faults.json, with per-rule use counts that restart
    whenever the file changes."""

    def __init__(self, root):
        self.path = os.path.join(root, "_faults.json")
        self.lock = threading.Lock()
        self.key = None
        self.rules = []
        self.used = []
        self.error = None

    def _reload(self):
        try:
            st = os.stat(self.path)
            with open(self.path, encoding="utf-8") as f:
                text = f.read()
        except FileNotFoundError:
            st, text = None, ""
        key = (st and (st.st_ino, st.st_mtime_ns, st.st_size), text)
        if key == self.key:
            return
        self.key, self.used, self.error = key, [], None
        try:
            rules = json.loads(text) if text.strip() else []
            if not isinstance(rules, list) or not all(isinstance(r, dict) for r in rules):
                raise ValueError("not a list of objects")
            self.rules, self.used = rules, [0] * len(rules)
        except ValueError as e:
            self.rules, self.error = [], str(e)

    def take(self, path):
        """The rule for this request (consuming one use), {} for none, or
        None when the rule file does not parse."""
        with self.lock:
            self._reload()
            if self.error:
                return None
            for i, rule in enumerate(self.rules):
                times = rule.get("times")
                if rule.get("path") == path and (times is None or self.used[i] < times):
                    self.used[i] += 1
                    return rule
            return {}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = IDLE_TIMEOUT
    server_version = "TavrineTestServer"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        srv = self.server
        # Some clients send the absolute form ("https://host/p") through a
        # proxy tunnel; rules and the log use the path form.
        if self.path.startswith(("http://", "https://")):
            parts = urllib.parse.urlsplit(self.path)
            self.path = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
        record = {"path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "peer": self.client_address[1]}
        if srv.label:
            record["port"] = srv.label
        append_line(os.path.join(srv.root, "_requests.jsonl"), record)
        hop = re.match(r"^/_hop/(\d+)(/.*)$", self.path)
        if hop:
            return self.hop(int(hop.group(1)), hop.group(2))
        rule = srv.faults.take(self.path)
        if rule is None:
            return self.answer(500, b"bad _faults.json", {})
        time.sleep(seconds(rule, "delay_headers"))
        self.wait_for(rule)
        if "status" in rule:
            return self.answer(int(rule["status"]), rule.get("body", "").encode(), rule)
        if int(rule.get("redirect", 0)) > 0:
            return self.redirect(int(rule["redirect"]) - 1, self.path)
        self.serve_file(self.path, rule)

    def wait_for(self, rule):
        """Holds the answer until the control file the rule names exists in
        the root, so a test can let it go at the moment it chooses."""
        name = rule.get("wait_for")
        if not name:
            return
        deadline = time.time() + MAX_WAIT
        while not os.path.exists(os.path.join(self.server.root, "_" + name)) and time.time() < deadline:
            time.sleep(0.02)

    def hop(self, left, path):
        if left > 0:
            return self.redirect(left - 1, path)
        self.serve_file(path, {})

    def redirect(self, left, path):
        self.send_response(302)
        self.send_header("Location", "/_hop/%d%s" % (left, path))
        self.send_header("Content-Length", "0")
        self.end_headers()

    def local_file(self, target):
        path = urllib.parse.unquote(urllib.parse.urlsplit(target).path)
        parts = [p for p in path.split("/") if p not in ("", ".")]
        if not parts or ".." in parts or parts[0].startswith("_"):
            return None
        full = os.path.join(self.server.root, *parts)
        return full if os.path.isfile(full) else None

    def serve_file(self, target, rule):
        full = self.local_file(target)
        if full is None:
            return self.answer(404, b"not found", rule)
        accepts_gzip = "gzip" in self.headers.get("Accept-Encoding", "")
        if rule.get("gzip") and accepts_gzip:
            with open(full, "rb") as f:
                data = gzip.compress(f.read())
            return self.answer(200, data, rule, {"Content-Encoding": "gzip"})
        size = os.path.getsize(full)
        byte_range = self.byte_range(rule, size)
        if byte_range == "unsatisfiable":
            return self.answer(416, b"", rule, {"Content-Range": "bytes */%d" % size})
        headers = {}
        status = 200
        start, end = byte_range or (0, size - 1)
        if byte_range:
            status = 206
            headers["Content-Range"] = rule.get("content_range", "bytes %d-%d/%d" % (start, end, size))
        self.send_head(status, end + 1 - start, headers, rule)
        self.send_body(file_chunks(full, start, end + 1 - start), rule)

    def byte_range(self, rule, size):
        """(first, last) of a "bytes=N-" or "bytes=N-M" request, None to
        serve the whole file, or "unsatisfiable"."""
        m = re.match(r"^bytes=(\d+)-(\d*)$", self.headers.get("Range", "").strip())
        if not m or rule.get("ignore_range"):
            return None
        start = int(m.group(1))
        end = min(int(m.group(2)), size - 1) if m.group(2) else size - 1
        if start >= size or end < start:
            return "unsatisfiable"
        return start, end

    def answer(self, status, data, rule, headers=None):
        self.send_head(status, len(data), headers or {}, rule)
        self.send_body(iter([data]), rule)

    def send_head(self, status, length, headers, rule):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in headers.items():
            self.send_header(name, value)
        if rule.get("close"):
            self.send_header("Connection", "close")  # also ends this connection
        self.end_headers()
        self.wfile.flush()

    def send_body(self, chunks, rule):
        time.sleep(seconds(rule, "stall_body"))
        limit = None
        for key in ("cut_after", "stall_after"):
            if key in rule:
                limit = int(rule[key])
        sent = 0
        for chunk in chunks:
            if limit is not None:
                chunk = chunk[:max(0, limit - sent)]
            self.wfile.write(chunk)
            sent += len(chunk)
            time.sleep(seconds(rule, "chunk_delay"))
            if limit is not None and sent >= limit:
                break
        self.wfile.flush()
        if "stall_after" in rule:
            time.sleep(seconds(rule, "stall_seconds", 30))
        if limit is not None:
            self.drop_connection()

    def drop_connection(self):
        # Close without a TLS close_notify, so the client sees the body end early.
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def file_chunks(path, start, count):
    with open(path, "rb") as f:
        f.seek(start)
        while count > 0:
            chunk = f.read(min(CHUNK, count))
            if not chunk:
                return
            count -= len(chunk)
            yield chunk


class TLSServer(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root, faults, context, label, port=0):
        super().__init__(("127.0.0.1", port), Handler)
        self.root, self.faults, self.context, self.label = root, faults, context, label

    def finish_request(self, request, client_address):
        # The handshake runs in the connection's own thread, so a client that
        # never finishes it blocks nobody else.
        request.settimeout(IDLE_TIMEOUT)
        try:
            request = self.context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError):
            return
        try:
            super().finish_request(request, client_address)
        finally:
            self.shutdown_request(request)

    def handle_error(self, request, client_address):
        # A client that gave up mid-answer (limits, cuts) is expected here.
        if not isinstance(sys.exc_info()[1], (OSError, ssl.SSLError)):
            super().handle_error(request, client_address)


class ProxyHandler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        sock.settimeout(IDLE_TIMEOUT)
        head = read_head(sock)
        m = re.match(rb"^CONNECT (\S+) HTTP/1\.[01]\r\n", head or b"")
        if not m:
            sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")
            return
        target = m.group(1).decode("latin-1")
        append_line(os.path.join(self.server.root, "_proxy.jsonl"), {"target": target})
        host, _, port = target.rpartition(":")
        if host not in LOOPBACK or not port.isdigit():
            sock.sendall(b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        try:
            upstream = socket.create_connection((host.strip("[]"), int(port)), timeout=10)
        except OSError:
            sock.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
            return
        with upstream:
            sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            relay(sock, upstream)


def read_head(sock):
    head = b""
    while b"\r\n\r\n" not in head:
        if len(head) > 65536:
            return None
        data = sock.recv(4096)
        if not data:
            return None
        head += data
    return head


def relay(a, b):
    sel = selectors.DefaultSelector()
    sel.register(a, selectors.EVENT_READ, b)
    sel.register(b, selectors.EVENT_READ, a)
    while True:
        events = sel.select(IDLE_TIMEOUT)
        if not events:
            return
        for key, _ in events:
            try:
                data = key.fileobj.recv(CHUNK)
                if not data:
                    return
                key.data.sendall(data)
            except OSError:
                return


class ProxyServer(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, root):
        # Another loopback address than the servers': Wine's WinHTTP skips the
        # CONNECT when the target's host name equals the proxy's.
        super().__init__((PROXY_ADDRESS, 0), ProxyHandler)
        self.root = root

    def handle_error(self, request, client_address):
        pass


def tls_context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--root", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--key", required=True)
    p.add_argument("--untrusted-cert", required=True)
    p.add_argument("--untrusted-key", required=True)
    p.add_argument("--ports-file", required=True)
    p.add_argument("--port", type=int, default=0,
                   help="the trusted server's port (default: a free one)")
    a = p.parse_args()
    root = os.path.abspath(a.root)
    faults = Faults(root)
    servers = [
        TLSServer(root, faults, tls_context(a.cert, a.key), None, a.port),
        TLSServer(root, faults, tls_context(a.untrusted_cert, a.untrusted_key), "untrusted"),
        ProxyServer(root),
    ]
    ports = dict(zip(["server", "untrusted", "proxy"],
                     [s.server_address[1] for s in servers]))
    for s in servers:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    tmp = a.ports_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump(ports, f)
    os.replace(tmp, a.ports_file)
    threading.Event().wait()


if __name__ == "__main__":
    main()
