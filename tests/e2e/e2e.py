#!/usr/bin/env python3
"""End-to-end scenarios of the real launcher.

    e2e.py --build wine|native --phase offline|online --results DIR

offline: no server listens at the launcher's base address.
online:  run under scripts/with-test-server.sh on the launcher's port.
Each scenario writes "e2e <build> <name>: passed|failed" to DIR/e2e-<build>.txt.
"""
import argparse
import json
import pathlib
import sys
import traceback

import harness
from harness import REPO, Build, Workspace, run

def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def game_argv(ws, r, mode="--fullscreen"):
    """The game was started once, with the seven arguments in order, from its directory."""
    games = r.started("game")
    expect(len(games) == 1, f"game starts: {len(games)}")
    g = games[0]
    game_dir = ws.build.path(ws.data / "game")
    sep = "\\" if ws.build.kind == "wine" else "/"
    want = [mode, "--path", game_dir + sep + "project", "--",
            "--server=https://localhost:8443/tavrine/", "--key=DevelopmentKey0000000000",
            "--launcher=1.0.3"]
    expect(g["argv"][1:] == want, f"game argv {g['argv'][1:]} != {want}")
    expect(g["cwd"].rstrip("\\/") == game_dir, f"game cwd {g['cwd']} != {game_dir}")
    return g


# --- scenarios without a server ---------------------------------------------

def server_down_retry_then_cancel(ws):
    r = run(ws, answers=["retry", "cancel"])
    expect(r.exit == 0, f"exit {r.exit}")
    expect(r.boxes == ["server", "server"], f"boxes {r.boxes}")
    expect(not r.started("game"), "game started")


def server_down_with_no_update_set(ws):
    r = run(ws, answers=["cancel"], lang="fr", extra_env={"TAVRINE_NO_UPDATE": "1"})
    expect(r.exit == 0 and r.boxes == ["server"], f"exit {r.exit} boxes {r.boxes}")
    expect(harness.MESSAGES["server"][1] in r.output, "French server message")


OFFLINE = [server_down_retry_then_cancel, server_down_with_no_update_set]


# --- scenarios against the test server --------------------------------------

def version_404_no_update_0(ws):
    ws.publish("1.0")
    ws.faults([{"path": "/tavrine/version.json", "status": 404}])
    r = run(ws, answers=["cancel"], extra_env={"TAVRINE_NO_UPDATE": "0"})
    expect(r.exit == 0 and r.boxes == ["server"], f"exit {r.exit} boxes {r.boxes}")
    expect(r.requests == ["/tavrine/version.json"], f"requests {r.requests}")


def invalid_manifest(ws):
    ws.publish("1.0")
    doc = json.loads((ws.tree / "game/manifest.json").read_text())
    doc["pack"] = "sub/" + doc["pack"]
    (ws.tree / "game/manifest.json").write_text(json.dumps(doc))
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["manifest"], f"exit {r.exit} boxes {r.boxes}")
    expect("sub/" not in r.output, "the manifest message carries no detail")
    expect(not r.started("game"), "game started")


def up_to_date_start(lang):
    def scenario(ws):
        ws.publish("1.0")
        ws.install("1.0")
        r = run(ws, lang=lang, game=True)
        expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
        expect(not any("/game/game-" in p for p in r.requests), f"pack requested: {r.requests}")
        game_argv(ws, r)
    scenario.__name__ = f"up_to_date_start_{lang}"
    return scenario


WINDOW_MODES = [
    ("windowed", b"windowed"), ("windowed", b"windowed\r\n"), ("windowed", b"  windowed \t"),
    ("windowed", "\u00a0windowed\u3000".encode()),
    ("fullscreen", b"Windowed"), ("fullscreen", b"windowed mode"),
    ("fullscreen", b"\xef\xbb\xbfwindowed"), ("fullscreen", "windowed".encode("utf-16")),
    ("fullscreen", b""), ("fullscreen", None),
]


def window_modes(ws):
    ws.publish("1.0")
    ws.install("1.0")
    failures = []
    for want, content in WINDOW_MODES:
        ws.record.unlink(missing_ok=True)
        mode_file = ws.data / "window.txt"
        mode_file.unlink(missing_ok=True)
        if content is not None:
            mode_file.write_bytes(content)
        r = run(ws, game=True)
        try:
            game_argv(ws, r, "--" + want)
        except AssertionError as e:
            failures.append(f"{content!r}: {e}")
    expect(not failures, "; ".join(failures))


def game_cannot_start(ws):
    ws.publish("1.0")
    exe = ws.install("1.0")
    (ws.data / "game" / exe).write_bytes(b"not a program")
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["start"], f"exit {r.exit} boxes {r.boxes}")


def first_installation(ws):
    m = ws.publish("2.0")
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "version marker")
    expect((ws.data / "game/project/project.godot").exists(), "project extracted")
    for leftover in ("game.new", "game.old", m["pack"], m["pack"] + ".part"):
        expect(not (ws.data / leftover).exists(), f"{leftover} left behind")
    expect((ws.data / "progress.txt").read_text() == "done", "progress file ends with done")
    windows = [x for x in r.started("powershell") if "-File" in x["argv"]]
    expect(len(windows) == 1, f"progress windows: {len(windows)}")
    expect(f"/tavrine/game/{m['pack']}" in r.requests, "pack requested")


def update_over_older(ws):
    ws.install("1.0")
    (ws.data / "game" / "old-only.txt").write_text("old")
    ws.publish("2.0")
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "new version marker")
    expect(not (ws.data / "game/old-only.txt").exists(), "old files replaced")


def failed_download_keeps_old(ws):
    ws.install("1.0")
    m = ws.publish("2.0")
    ws.faults([{"path": f"/tavrine/game/{m['pack']}", "status": 404}])
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["install"], f"exit {r.exit} boxes {r.boxes}")
    expect("download: server answered 404" in r.output, f"error text: {r.output!r}")
    expect((ws.data / "game/installed.txt").read_text() == "1.0", "old installation kept")
    expect(not r.started("game"), "game started")


def hostile_pack(ws):
    ws.install("1.0")
    m = ws.publish("2.0")
    import zipfile
    pack = ws.tree / "game" / m["pack"]
    with zipfile.ZipFile(pack, "w") as z:
        z.writestr("../evil.txt", "outside")
    doc = json.loads((ws.tree / "game/manifest.json").read_text())
    doc.update(sha256=harness_digest(pack), size=pack.stat().st_size)
    (ws.tree / "game/manifest.json").write_text(json.dumps(doc))
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["install"], f"exit {r.exit} boxes {r.boxes}")
    expect("bad path in pack" in r.output, f"error text: {r.output!r}")
    expect(not (ws.data / "evil.txt").exists(), "wrote outside the staging directory")
    expect((ws.data / "game/installed.txt").read_text() == "1.0", "old installation kept")


def harness_digest(path):
    import hashlib
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


ONLINE = [version_404_no_update_0, invalid_manifest, up_to_date_start("en"), up_to_date_start("fr"),
          window_modes, game_cannot_start, first_installation, update_over_older,
          failed_download_keeps_old, hostile_pack]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", choices=["wine", "native"], required=True)
    ap.add_argument("--phase", choices=["offline", "online"], required=True)
    ap.add_argument("--results", type=pathlib.Path, required=True)
    ap.add_argument("--only", help="run the scenarios whose name holds this text")
    a = ap.parse_args()

    if a.build == "wine":
        build = Build("wine", REPO / "build/windows/Tavrine.exe", REPO / "build/windows/tests/recorder.exe")
    else:
        build = Build("native", REPO / "build/native/Tavrine", REPO / "build/native/tests/recorder")
    scenarios = OFFLINE if a.phase == "offline" else ONLINE
    a.results.mkdir(parents=True, exist_ok=True)
    failed = 0
    with open(a.results / f"e2e-{a.build}.txt", "a") as out:
        for scenario in scenarios:
            if a.only and a.only not in scenario.__name__:
                continue
            ws = Workspace(build, scenario.__name__)
            ws.clear_server()
            try:
                scenario(ws)
                verdict = "passed"
            except Exception:
                verdict = "failed"
                failed += 1
                traceback.print_exc()
            finally:
                ws.cleanup()
            line = f"e2e {a.build} {scenario.__name__}: {verdict}"
            print(line, flush=True)
            out.write(line + "\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
