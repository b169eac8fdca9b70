#!/usr/bin/python3
"""Runs nginx in the foreground with the update server's configuration
(deploy/tavrine-nginx.conf) over a test root: its "site" lines set to a
loopback port, the test certificate and the root, everything else as a
publisher runs it. Each request is appended to ROOT/_requests.jsonl as one
JSON line: path, status, protocol, connection number and its request count,
the content coding sent, the range asked.

usage: nginx.py --root ROOT --cert CRT --key KEY --port PORT --dir WORKDIR

nginx's pid file WORKDIR/nginx.pid appears once it listens; SIGTERM stops it."""
import argparse
import os
import pathlib
import re

REPO = pathlib.Path(__file__).resolve().parents[2]
SITE_LINE = re.compile(r"^([ \t]*)(\w+)[ \t][^\n]*#[ \t]*site\b[^\n]*$", re.M)

LOG_FORMAT = ("{"
              '"path":"$request_uri","status":$status,"protocol":"$server_protocol",'
              '"connection":$connection,"connection_requests":$connection_requests,'
              '"encoding":"$sent_http_content_encoding","range":"$http_range"'
              "}")


def site_config(text, values):
    """The configuration with each site directive set to values[name]; of
    several lines of one directive (listen) the first takes the value and the
    others go."""
    seen = set()

    def replace(m):
        indent, name = m.group(1), m.group(2)
        if name not in values:
            raise SystemExit(f"nginx.py: no test value for the site line {name!r}")
        if name in seen:
            return ""
        seen.add(name)
        return f"{indent}{name} {values[name]};"
    out = SITE_LINE.sub(replace, text)
    if seen != set(values):
        raise SystemExit(f"nginx.py: site lines missing: {sorted(set(values) - seen)}")
    return out


def main_config(work, root):
    temp = "\n".join(f"    {kind}_temp_path {work}/temp/{kind};"
                     for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return f"""worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 64; }}
http {{
    log_format tavrine escape=json '{LOG_FORMAT}';
    access_log {root}/_requests.jsonl tavrine;
{temp}
    include {work}/site.conf;
}}
"""


def main():
    ap = argparse.ArgumentParser()
    for name in ("--root", "--cert", "--key", "--port", "--dir"):
        ap.add_argument(name, required=True)
    a = ap.parse_args()
    work, root = pathlib.Path(a.dir).resolve(), pathlib.Path(a.root).resolve()
    (work / "temp").mkdir(parents=True, exist_ok=True)
    # nginx's workers run unprivileged: they must be able to read the tree.
    os.chmod(root, 0o755)
    site = site_config((REPO / "deploy" / "tavrine-nginx.conf").read_text(), {
        "listen": f"127.0.0.1:{a.port} ssl http2", "server_name": "localhost",
        "ssl_certificate": a.cert, "ssl_certificate_key": a.key, "root": str(root)})
    (work / "site.conf").write_text(site)
    (work / "nginx.conf").write_text(main_config(work, root))
    os.execvp("nginx", ["nginx", "-p", str(work), "-e", str(work / "error.log"),
                        "-c", str(work / "nginx.conf"), "-g", "daemon off;"])


if __name__ == "__main__":
    main()
