#!/usr/bin/env python3
"""End-to-end scenarios of the real launcher.

    e2e.py --build wine|native --phase offline|online|nginx --results DIR

offline: no server listens at the launcher's base address.
online:  run under scripts/with-test-server.sh on the launcher's port.
nginx:   the same, with nginx and the update server's configuration on the
         launcher's port (TAVRINE_TEST_NGINX_PORT).
Each scenario writes "e2e <build> <name>: passed|failed" to DIR/e2e-<build>.txt.
"""
import argparse
import gzip
import hashlib
import http.client
import json
import os
import pathlib
import random
import re
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import time
import zipfile

import harness
import real_powershell
from harness import REPO, Build, Workspace, run

sys.path.insert(0, str(REPO / "tests" / "lib"))
from verdicts import run_checks  # noqa: E402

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


# --- the run log: each scenario's lines, matched as whole texts ---------------

BASE_URL = "https://localhost:8443/tavrine/"
END = r"end after \d+ ms"
DISK = r"disk space: \d+ bytes needed, \d+ bytes free"
ANSWERED = {"retry": r"message answered 4 \(retry\)", "cancel": "message answered 2", "ok": "message answered 1"}


def started_line(launcher="1.0.3", lang="en", signed="unsigned"):
    return (rf"start: launcher {re.escape(launcher)}, server {re.escape(BASE_URL)}, {signed}, .+, "
            rf"language {lang}")


def got(path, status=200, range_from=None, bytes_=r"\d+"):
    """A request's line: its resource, range, status, bytes, time and any protocol."""
    asked = f" \\(bytes={range_from}-\\)" if range_from is not None else ""
    return rf"GET {re.escape(BASE_URL + path)}{asked}: {status}, {bytes_} bytes, \d+ ms(, HTTP/[\d.]+)?"


def game_started(launcher="1.0.3"):
    return (rf"game: starting .+ --(fullscreen|windowed) --path .+ -- --server={re.escape(BASE_URL)} "
            rf"--key=\*\*\* --launcher={re.escape(launcher)}")


def boxes_logged(box, answers, *causes, detail=""):
    """For each answer: the lines of its cause, the box's exact text (its
    line break a space, then the pattern detail) and the button."""
    text = "message: " + re.escape(harness.MESSAGES[box][0].replace("\n", " ")) + detail
    return [line for a in answers for line in (*causes, text, ANSWERED[a])]


def logged(ws, *patterns):
    """The data folder's run log holds a line for each pattern, in this
    order, others between; returns each match's process id and match."""
    lines, found, at = harness.log_texts(ws), [], 0
    for pattern in patterns:
        at = next((i for i in range(at, len(lines)) if re.fullmatch(pattern, lines[i][1])), None)
        expect(at is not None, f"run log: no {pattern!r} after {[m[0] for _, m in found[-1:]]} in\n"
               + "\n".join(text for _, text in lines))
        found.append((lines[at][0], re.fullmatch(pattern, lines[at][1])))
        at += 1
    return found


def not_logged(ws, prefix):
    lines = [text for _, text in harness.log_texts(ws) if text.startswith(prefix)]
    expect(not lines, f"run log: {lines}")


# --- scenarios without a server ---------------------------------------------

def server_down_retry_then_cancel(ws):
    r = run(ws, answers=["retry", "cancel"])
    expect(r.exit == 0, f"exit {r.exit}")
    expect(r.boxes == ["server", "server"], f"boxes {r.boxes}")
    expect(not r.started("game"), "game started")
    failed = rf"GET {re.escape(BASE_URL)}version\.json: \d+ ms, failed: .+"
    logged(ws, started_line(), *boxes_logged("server", ["retry", "cancel"], failed,
                                             r"version\.json: not fetched, .+"), END)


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
    logged(ws, started_line(), *boxes_logged("server", ["cancel"], got("version.json", 404),
                                             r"version\.json: not fetched, server answered 404"), END)


def invalid_manifest(ws):
    ws.publish("1.0")
    doc = json.loads((ws.tree / "game/manifest.json").read_text())
    doc["pack"] = "sub/" + doc["pack"]
    (ws.tree / "game/manifest.json").write_text(json.dumps(doc))
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["manifest"], f"exit {r.exit} boxes {r.boxes}")
    expect("sub/" not in r.output, "the manifest message carries no detail")
    expect(not r.started("game"), "game started")
    logged(ws, *boxes_logged("manifest", ["ok"], got("game/manifest.json"), r"game/manifest\.json: not fetched, .+"),
           END)


def up_to_date_start(lang):
    def scenario(ws):
        ws.publish("1.0")
        ws.install("1.0")
        r = run(ws, lang=lang, game=True)
        expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
        expect(not any("/game/game-" in p for p in r.requests), f"pack requested: {r.requests}")
        windows = [x for x in r.started("powershell") if "-File" in x["argv"]]
        expect(not windows, "a progress window opened")
        game_argv(ws, r)
        logged(ws, started_line(lang=lang), got("version.json"), got("game/manifest.json"),
               "game/manifest.json: game 1.0", "game: 1.0 up to date", game_started(), "game: started", END)
        not_logged(ws, "game: installed ")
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


def shortcut_powershell_failing(ws):
    """PowerShell fails at every start: the shortcut is tried again on each
    run, no marker is written, and the game starts each time."""
    ws.publish("1.0")
    ws.install("1.0")
    for attempt in (1, 2):
        ws.record.unlink(missing_ok=True)
        r = run(ws, extra_env={"TAVRINE_RECORD_EXIT": "1"}, game=True)
        expect(r.exit == 0 and r.boxes == [], f"run {attempt}: exit {r.exit} boxes {r.boxes}")
        shortcut = [x for x in r.started("powershell") if "-Command" in x["argv"]]
        expect(len(shortcut) == 1, f"run {attempt}: shortcut attempts {len(shortcut)}")
        expect(shortcut[0]["argv"][1:6] == ["-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden",
                                            "-Command"], f"powershell argv {shortcut[0]['argv']}")
        target = f"$s.TargetPath='{ws.build.path(ws.build.launcher)}'"
        expect(target in shortcut[0]["argv"][6], f"shortcut command {shortcut[0]['argv'][6]!r}")
        expect(not (ws.data / "shortcut-done").exists(), f"run {attempt}: marker written")
        game_argv(ws, r)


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
    no_leftovers(ws, m)
    expect((ws.data / "progress.txt").read_text() == "done", "progress file ends with done")
    windows = [x for x in r.started("powershell") if "-File" in x["argv"]]
    expect(len(windows) == 1, f"progress windows: {len(windows)}")
    expect(f"/tavrine/game/{m['pack']}" in r.requests, "pack requested")
    unpacked = sum(len(data) for data in tree_files(ws.tmp / "game-src-2.0").values())
    logged(ws, started_line(), got("version.json"), "version.json: launcher 1.0.3",
           r"self-update: none, the server offers 1\.0\.3", got("game/manifest.json"), "game/manifest.json: game 2.0",
           "progress window: PowerShell started", 'game: installed "", manifest 2.0: installing',
           rf"disk space: {m['size']} bytes needed, \d+ bytes free", got("game/" + m["pack"], bytes_=m["size"]),
           rf"disk space: {unpacked} bytes needed, \d+ bytes free", r"game: 2\.0 in place",
           "shortcut: PowerShell ended with 0", game_started(), "game: started", END)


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
    logged(ws, 'game: installed "1.0", manifest 2.0: installing',
           *boxes_logged("install", ["ok"], got("game/" + m["pack"], 404),
                         "game: installation failed, download: server answered 404",
                         detail="download: server answered 404"), END)


def disk_space_refused(ws):
    """A pack larger than any disk is refused before a byte of it is asked
    for, with the figures in the message and the log, the old game kept."""
    ws.install("1.0")
    m = ws.publish("2.0")
    edit_document(ws, "game/manifest.json", size=1 << 50)
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["install"], f"exit {r.exit} boxes {r.boxes}")
    refusal = r"not enough disk space: 1073741824 MB needed, \d+ MB free"
    expect(re.search(refusal, r.output), f"error text: {r.output!r}")
    expect(f"/tavrine/game/{m['pack']}" not in r.requests, f"requests {r.requests}")
    expect((ws.data / "game/installed.txt").read_text() == "1.0", "old installation kept")
    logged(ws, *boxes_logged("install", ["ok"], rf"disk space: {1 << 50} bytes needed, \d+ bytes free",
                             "game: installation failed, " + refusal, detail=refusal), END)


def cut_download_resumes(ws):
    """The pack's connection cut once: the same run asks for the rest from
    the byte it has, and the log tells both requests."""
    m = ws.publish("2.0", extra={"data/blob.bin": os.urandom(300 * 1024)})
    pack = "game/" + m["pack"]
    ws.faults([{"path": "/tavrine/" + pack, "times": 1, "cut_after": 100000}])
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "version marker")
    (_, cut), (_, rest), *_ = logged(ws, got(pack, bytes_=r"(?P<got>\d+)") + ", failed: .+",
                                 got(pack, 206, range_from=r"(?P<had>\d+)", bytes_=r"(?P<rest>\d+)"),
                                 r"game: 2\.0 in place", END)
    had = int(rest["had"])
    expect(0 < had == int(cut["got"]) and int(rest["rest"]) == m["size"] - had,
           f"cut after {cut['got']} bytes, resumed from {had} with {rest['rest']} of {m['size']}")
    ranges = [text for _, text in pack_requests(ws, m)]
    expect(ranges == ["", f"bytes={had}-"], f"the server saw ranges {ranges}")


def log_directory(log):
    log.mkdir(parents=True)


def log_read_only(log):
    log.parent.mkdir(parents=True)
    log.write_bytes(b"")
    log.chmod(0o444)
    # Root writes past the mode bits, not past the immutable attribute.
    subprocess.run(["chattr", "+i", str(log)], check=True)


def opens_for_append(path):
    try:
        with open(path, "ab"):
            return True
    except OSError:
        return False


def log_state(log):
    return sorted(os.listdir(log)) if log.is_dir() else log.read_bytes()


def unwritable_log(ws):
    """A launcher.log that cannot be opened (a directory; natively also a
    read-only file): a first installation goes as without a log, and the
    log is left as it was."""
    m = ws.publish("2.0")
    failures = []
    for make in [log_directory, log_read_only] if ws.build.kind == "native" else [log_directory]:
        shutil.rmtree(ws.data, ignore_errors=True)
        ws.record.unlink(missing_ok=True)
        log = ws.data / "launcher.log"
        make(log)
        before = log_state(log)
        try:
            expect(not opens_for_append(log), "the log opens for writing")
            r = run(ws, game=True)
            expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
            game_argv(ws, r)
            expect((ws.data / "game/installed.txt").read_text() == "2.0", "version marker")
            no_leftovers(ws, m)
            expect(log_state(log) == before and not (ws.data / "launcher.log.1").exists(), "the log changed")
        except AssertionError as e:
            failures.append(f"{make.__name__}: {e}")
        finally:
            subprocess.run(["chattr", "-i", str(log)], capture_output=True)
    expect(not failures, "; ".join(failures))


def hostile_pack(ws):
    ws.install("1.0")
    m = ws.publish("2.0")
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


def interrupted_swap(ws):
    """What a run killed between the swap's two renames leaves: no game
    folder, the old installation aside, the new one in staging. A marked
    staging folder is complete and goes in place without a new download; an
    unmarked one does not, and the old installation comes back even when the
    new download then fails."""
    m = ws.publish("2.0")
    pack = f"/tavrine/game/{m['pack']}"

    def killed_mid_swap(marked):
        shutil.rmtree(ws.data, ignore_errors=True)
        ws.install("1.0")
        (ws.data / "game").rename(ws.data / "game.old")
        ws.game_files(ws.data / "game.new")
        if marked:
            (ws.data / "game.new/installed.txt").write_text("2.0")

    killed_mid_swap(marked=True)
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"marked: exit {r.exit} boxes {r.boxes}")
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "marked: the new installation in place")
    expect(pack not in r.requests, "marked: the pack downloaded again")
    expect(not (ws.data / "game.old").exists() and not (ws.data / "game.new").exists(), "marked: leftovers")

    killed_mid_swap(marked=False)
    ws.faults([{"path": pack, "status": 404}])
    r = run(ws, answers=["ok"])
    expect(r.exit == 0 and r.boxes == ["install"], f"unmarked: exit {r.exit} boxes {r.boxes}")
    expect((ws.data / "game/installed.txt").read_text() == "1.0", "unmarked: the old installation back")
    expect(not (ws.data / "game.old").exists(), "unmarked: the old installation left aside")


def harness_digest(path):
    return hashlib.sha256(pathlib.Path(path).read_bytes()).hexdigest()


def next_launcher(ws):
    return REPO / ("build/windows/tests/TavrineNext.exe" if ws.build.kind == "wine"
                   else "build/native/tests/TavrineNext")


def launcher_copy(ws):
    """A copy of the launcher in a folder of its own, for a self-update to replace."""
    folder = ws.tmp / "Launcher Folder"
    folder.mkdir()
    own = folder / ws.build.launcher.name
    shutil.copy(ws.build.launcher, own)
    return own


def self_update_with_two_builds(ws):
    """An old launcher replaces itself with the served newer one, which then
    finds no update due and starts the game; the next start removes .old."""
    own = launcher_copy(ws)
    newer = next_launcher(ws)
    ws.publish("1.0", launcher=newer, launcher_version="1.0.4")
    r = run(ws, args=["a", "b c"], exe=own, game=True, game_wait=90)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    games = r.started("game")
    expect(len(games) == 1 and games[0]["argv"][-1] == "--launcher=1.0.4", f"games {games}")
    expect(own.read_bytes() == newer.read_bytes(), "the new launcher stands at the own path")
    exe_requests = [x for x in ws.logged() if x["path"] == "/tavrine/Tavrine.exe"]
    expect(len(exe_requests) == 1, f"executable requests: {len(exe_requests)}")
    expect("x-tavrine-app" not in exe_requests[0]["headers"], "the executable request carries the key")
    expect(not pathlib.Path(str(own) + ".new").exists(), ".new left behind")
    time.sleep(2)  # the new launcher ends after starting the game
    both_launchers_logged(ws)
    ws.record.unlink(missing_ok=True)
    r = run(ws, exe=own, game=True)
    expect(r.exit == 0 and r.boxes == [] and len(r.started("game")) == 1, f"second start {r.boxes}")
    expect(not pathlib.Path(str(own) + ".old").exists(), ".old not removed at the next start")


def both_launchers_logged(ws):
    """One log: the old launcher's swap, then the new one's run under its own
    process id, and an end for each."""
    found = logged(ws, started_line(), r"self-update: from 1\.0\.3 to 1\.0\.4",
                   "self-update: swapped, starting the new launcher", started_line("1.0.4"),
                   r"self-update: none, the server offers 1\.0\.4", game_started("1.0.4"), "game: started")
    old, new = found[0][0], found[3][0]
    pids = [pid for pid, _ in found]
    expect(old != new and pids == [old] * 3 + [new] * 4, f"process ids {pids}")
    ends = sorted(pid for pid, text in harness.log_texts(ws) if re.fullmatch(END, text))
    expect(ends == sorted([old, new]), f"ends logged by {ends}, launchers {old} and {new}")


def tree_files(root):
    """The files below root, as relative names and contents."""
    return {p.relative_to(root).as_posix(): p.read_bytes() for p in pathlib.Path(root).rglob("*")
            if p.is_file()}


def private_downloads(own):
    """The private downloads of self-updates beside the launcher at own."""
    return [f for f in own.parent.iterdir() if f.name.startswith(own.name + ".new.")]


def download_under_way(own, skip=None):
    """The first private download other than skip with bytes in it (its
    writer holds it by then); None when none comes within 60 s."""
    deadline = time.time() + 60
    while time.time() < deadline:
        for f in private_downloads(own):
            try:
                if f != skip and f.stat().st_size > 0:
                    return f
            except FileNotFoundError:
                pass  # gone between the listing and the look
        time.sleep(0.05)
    return None


def killed_self_update(ws):
    """A launcher killed while it downloads its successor leaves its private
    download beside itself; the next start removes it and keeps a foreign
    file of a like name."""
    own = launcher_copy(ws)
    ws.publish("1.0", launcher=next_launcher(ws), launcher_version="1.0.4")
    ws.faults([{"path": "/tavrine/Tavrine.exe", "stall_after": 65536, "stall_seconds": 120}])
    p = harness.start(ws, exe=own)
    download_under_way(own)
    os.kill(p.pid, signal.SIGKILL)
    p.wait()
    left = private_downloads(own)
    expect(len(left) == 1, f"downloads left by the killed launcher: {left}")
    foreign = own.with_name(own.name + ".new.not-the-launchers")
    foreign.write_bytes(b"foreign")

    ws.faults([])
    ws.publish("1.0")  # no newer launcher: the next start updates nothing
    r = run(ws, exe=own, game=True)
    expect(r.exit == 0 and r.boxes == [] and len(r.started("game")) == 1, f"next start: {r.boxes}")
    expect(not left[0].exists(), "the killed download is still there")
    expect(foreign.read_bytes() == b"foreign", "a foreign file was touched")


def second_launcher_during_self_update(ws):
    """A second launcher started while the first downloads its successor
    removes what a killed run left, never the download in progress: the first
    completes its self-update and the new launcher starts the game."""
    own = launcher_copy(ws)
    newer = next_launcher(ws)
    ws.publish("1.0", launcher=newer, launcher_version="1.0.4")
    ws.install("1.0")
    # About 12 s for the executable whatever its size: the second launcher runs meanwhile.
    chunks = -(-newer.stat().st_size // 65536)
    ws.faults([{"path": "/tavrine/Tavrine.exe", "chunk_delay": 12 / chunks}])
    killed = own.with_name(own.name + ".new.0123456789abcdef")
    killed.write_bytes(b"left by a killed run")
    first = harness.start(ws, exe=own)
    downloading = download_under_way(own, skip=killed)
    expect(downloading, "the first launcher's download never began")
    # Without an update of its own, the second meets the first's download in its sweep only.
    second = run(ws, exe=own, extra_env={"TAVRINE_NO_UPDATE": "1"})
    expect(second.exit == 0 and second.boxes == [], f"second launcher: exit {second.exit} boxes {second.boxes}")
    expect(downloading.exists(), "the download in progress was removed" if first.poll() is None
           else "the first launcher ended before the second: the download was too fast")
    expect(not killed.exists(), "the killed run's download is still there")
    try:
        first.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        first.kill()
        raise AssertionError("the first launcher did not end")
    expect(first.returncode == 0, f"first launcher: exit {first.returncode}")
    expect(own.read_bytes() == newer.read_bytes(), "the new launcher does not stand at the own path")
    expect(ws.requests().count("/tavrine/Tavrine.exe") == 1, f"requests {ws.requests()}")

    def games():
        return [r["argv"][-1] for r in ws.records() if harness.is_game(r)]
    deadline = time.time() + 60
    while time.time() < deadline and "--launcher=1.0.4" not in games():
        time.sleep(0.2)
    expect("--launcher=1.0.4" in games(), f"the new launcher did not start the game: {games()}")


def same_tree(a, b):
    return tree_files(a) == tree_files(b)


def installation_state(ws, old_src, new_src):
    """What a kill left: 'old', 'new' or 'swapping' (old aside, new marked in
    staging); anything else means an installation was lost or damaged."""
    game, staging, retired = ws.data / "game", ws.data / "game.new", ws.data / "game.old"

    def holds(folder, version, src):
        marker = folder / "installed.txt"
        if not marker.exists() or marker.read_text() != version:
            return False
        copy = {p.relative_to(folder).as_posix() for p in folder.rglob("*") if p.is_file()}
        return copy - {"installed.txt"} == {p.relative_to(src).as_posix() for p in src.rglob("*")
                                             if p.is_file()} and same_tree_but_marker(folder, src)
    if game.exists():
        return "old" if holds(game, "1.0", old_src) else "new" if holds(game, "2.0", new_src) else "damaged"
    if retired.exists() and holds(retired, "1.0", old_src) and holds(staging, "2.0", new_src):
        return "swapping"
    return "lost"


def same_tree_but_marker(folder, src):
    return all((folder / p.relative_to(src)).read_bytes() == p.read_bytes()
               for p in src.rglob("*") if p.is_file())


def phase(ws):
    """Where a kill landed, from what the data folder holds: before the first
    byte of the pack or of a patch's records or chunks (start, documents, the
    index, the hashing and cutting of the installed files, progress window),
    in the download (of the pack, the records or the chunks), the extraction
    (or the patch placing its files), the swap, or after it."""
    staging = ws.data / "game.new"
    if (ws.data / "game.old").exists() or (staging / "installed.txt").exists():
        return "swap"
    if staging.exists():
        return "extraction"
    if (ws.data / "game/installed.txt").read_text() != "1.0":
        return "done"
    downloading = any(ws.data.glob("*.zip*")) or (ws.data / "game.patch").exists()
    return "download" if downloading else "before download"


def blobs(count, size=4096):
    """count files of random bytes, a hundred to a folder."""
    return {f"data/d{i // 100}/f{i:04}.bin": os.urandom(size) for i in range(count)}


def crash_update(ws, by):
    """Publishes 2.0 with 1500 files (many, so the extraction and its reports
    take a good part of the run) and returns the old installation's files
    besides the fake game's own. By "patch", 2.0 comes with its file index and
    the old installation holds the same files, every tenth different, so the
    patch fetches a tenth of the pack. By "chunk patch", besides, both hold
    big files in chunks (big_versions), so the patch fetches changed chunks
    too."""
    new, old = blobs(1500), {"old.txt": b"old"}
    if by != "pack":
        for i, (name, data) in enumerate(new.items()):
            old[name] = os.urandom(len(data)) if i % 10 == 0 else data
    chunked = by == "chunk patch"
    if chunked:
        big_old, big_new = big_versions()
        old.update(big_old)
        new.update(big_new)
    ws.publish("2.0", extra=new, index=by != "pack", options=CHUNKING if chunked else ())
    return old


def crash_safety(by):
    """Kills the launcher at many points of an update over an older
    installation, by the whole pack, by patch or by chunk patch, spread over
    the length of a whole run; each kill leaves the old or the new game
    whole, and the next start ends with the new one installed and started.
    TAVRINE_CRASH_POINTS=N asks for N points (the long run) and prints each."""
    def scenario(ws):
        kill_at_points(ws, crash_update(ws, by), by)
    scenario.__name__ = "crash_safety" + ("" if by == "pack" else "_" + by.replace(" ", "_"))
    return scenario


def fresh_start(ws, old_extra):
    """The launcher started over the old installation alone."""
    shutil.rmtree(ws.data, ignore_errors=True)
    ws.install("1.0", extra=old_extra)
    ws.record.unlink(missing_ok=True)
    return harness.start(ws)


def whole_run(ws, old_extra):
    """A run's length, and when its extraction (or a patch's placing of its
    files) began: the staging folder appeared."""
    p = fresh_start(ws, old_extra)
    began, extracting = time.time(), None
    while p.poll() is None:
        if extracting is None and (ws.data / "game.new").exists():
            extracting = time.time() - began
        time.sleep(0.001)
    p.communicate()
    whole = time.time() - began
    return extracting or whole, whole


def staging_made(ws, p):
    """When the staging folder appeared, waiting for it while the launcher runs."""
    while p.poll() is None and not (ws.data / "game.new").exists():
        time.sleep(0.001)
    return time.time()


def kill_and_restart(ws, p, delay, old_src, new_src):
    """Kills the launcher; what the kill left must be whole, and the next
    start must install the new game and start it. Returns where the kill
    landed and what it left."""
    os.kill(p.pid, signal.SIGKILL)
    p.wait()
    state, landed = installation_state(ws, old_src, new_src), phase(ws)
    expect(state in ("old", "new", "swapping"), f"after a kill at {delay:.2f} s: {state}")
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"restart after {delay:.2f} s: {r.boxes}")
    after = installation_state(ws, old_src, new_src)
    expect(after == "new", f"restart after {delay:.2f} s: {after}")
    return landed, state


def kill_at_points(ws, old_extra, label):
    new_src = ws.tmp / "game-src-2.0"
    old_src = ws.tmp / "old-src"
    ws.game_files(old_src, extra=old_extra)
    long_run = os.environ.get("TAVRINE_CRASH_POINTS")
    # The long run spreads its points over a typical run: the median of the
    # runs measured and of those that ended before their point, which it
    # tries again. Narrowing to the quickest run would crowd a hundred points
    # into the start of a run on a loaded machine.
    runs = [whole_run(ws, old_extra) for _ in range(5 if long_run else 2)]
    typical = statistics.median if long_run else min
    lengths = [r[1] for r in runs]
    extracting, whole = typical(r[0] for r in runs), typical(lengths)
    count = int(long_run) if long_run else 24 if ws.build.kind == "native" else 10
    early = count // 3  # points before the extraction; the rest over the extraction and the swap

    def delay_of(k):
        if k < early:
            return extracting * (k + 1) / (early + 1)
        return extracting + (whole - extracting) * (k - early + 1) / (count - early + 1)

    seen, points = {}, 0
    for _ in range(3 * count):
        if points == count:
            break
        delay = delay_of(points)
        p = fresh_start(ws, old_extra)
        began = time.time()
        # A point past the extraction's start counts from that start in this
        # very run: what comes before it varies from run to run by more than
        # a patch takes to place its files.
        late = points >= early
        since = staging_made(ws, p) - extracting if late else began
        try:
            p.communicate(timeout=max(0.0, since + delay - time.time()))
            # Quicker than the point: its length counts among the runs measured.
            lengths.append(time.time() - began)
            whole = typical(lengths)
            extracting = min(extracting, whole)
            continue
        except subprocess.TimeoutExpired:
            pass
        points += 1
        landed, state = kill_and_restart(ws, p, delay, old_src, new_src)
        seen[(landed, state)] = seen.get((landed, state), 0) + 1
        if long_run:
            print(f"  kill {points:3} at {delay:6.3f} s: {landed}, left {state}; the restart installed the new "
                  f"game and started it", flush=True)
    print(f"  crash safety ({ws.build.kind}, by {label}): a whole run {whole:.2f} s, extraction from "
          f"{extracting:.2f} s, {points} kill points, states after the kill: {seen}")
    expect(points >= (count if long_run else count // 2), f"only {points} of {count} kill points landed inside a run")


# --- patch updates -------------------------------------------------------------

PATCH_CHANGED = ["data/d0/f0007.bin", "data/d0/f0071.bin", "data/d1/f0133.bin", "data/d1/f0190.bin"]
PATCH_ADDED = "data/added/new.bin"
PATCH_REMOVED = "data/retired/gone.bin"  # alone in its folder: the folder goes with it
CLOSED_RANGE = re.compile(r"^bytes=(\d+)-(\d+)$")


def patch_versions(ws, sign_key=None):
    """1.0 installed with 201 files of 4 KiB; 2.0 published with its index
    (signed with sign_key, if given): four of them changed, apart in the pack
    (the last one resized, so told apart by its size alone), one removed, one
    added. Returns 2.0's manifest and what a patch must fetch."""
    old = blobs(200)
    old[PATCH_REMOVED] = os.urandom(4096)
    ws.install("1.0", extra=old)
    new = {name: data for name, data in old.items() if name != PATCH_REMOVED}
    for name in PATCH_CHANGED:
        new[name] = os.urandom(4096)
    new[PATCH_CHANGED[-1]] = os.urandom(5000)
    new[PATCH_ADDED] = os.urandom(4096)
    m = ws.publish("2.0", extra=new, index=True, sign_key=sign_key)
    return m, needed_pieces(ws, m)


# Chunk sizes and threshold small enough that files of a few MiB are cut
# into a hundred chunks or more.
CHUNKING = ["--chunk-sizes", "4096", "16384", "65536", "--chunk-threshold", str(256 << 10)]
STORED_BIG, DEFLATED_BIG = "data/noise.pak", "data/words.pak"


def words(size):
    """Text that deflates well and repeats no long stretch: random words."""
    rng = random.Random()
    vocabulary = [rng.randbytes(rng.randint(1, 5)).hex().encode() for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choices(vocabulary, k=1000)) + b"\n"
    return bytes(out[:size])


def edited(data):
    """data with 4 KiB changed in place, 20 KiB inserted and 20 KiB deleted,
    apart from one another."""
    n = len(data)
    a, b, c = n // 5, n // 2, 4 * n // 5
    return data[:a] + os.urandom(4096) + data[a + 4096:b] + os.urandom(20480) + data[b:c] + data[c + 20480:]


def big_versions():
    """Big files of 1.0 and 2.0: an incompressible one (stored) and a text
    (deflated), each edited, and one 2.0 leaves as it was."""
    old = {STORED_BIG: os.urandom(2 << 20), DEFLATED_BIG: words(2 << 20), "data/same.pak": os.urandom(512 << 10)}
    return old, {**old, STORED_BIG: edited(old[STORED_BIG]), DEFLATED_BIG: edited(old[DEFLATED_BIG])}


def chunk_versions(ws, sign_key=None):
    """1.0 installed with 20 small files and big files in chunks, its index
    kept beside it as the launcher that installed it keeps it; 2.0 published
    with its index (signed with sign_key, if given), the big files as
    big_versions edits them and one small file changed. Returns 2.0's
    manifest and what a patch must fetch: the chunks 1.0's files lack and
    the small file's record."""
    big_old, big_new = big_versions()
    old = {**blobs(20), **big_old}
    ws.install("1.0", extra=old)
    m = ws.publish("1.0", extra=old, index=True, options=CHUNKING)
    shutil.copyfile(ws.tree / "game" / m["files"], ws.data / "game.files")
    held = {digest for _, _, chunks, _ in index_entries(ws, m).values() for digest, _, _ in chunks}
    new = {**old, **big_new, "data/d0/f0007.bin": os.urandom(4096)}
    m = ws.publish("2.0", extra=new, index=True, sign_key=sign_key, options=CHUNKING)
    with zipfile.ZipFile(ws.tree / "game" / m["pack"]) as z:
        methods = [z.getinfo(name).compress_type for name in (STORED_BIG, DEFLATED_BIG)]
    expect(methods == [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], f"big files packed by the methods {methods}")
    return m, needed_pieces(ws, m, held)


def tree_dirs(root):
    return {p.relative_to(root).as_posix() for p in pathlib.Path(root).rglob("*") if p.is_dir()}


def installed_exactly(ws, version, besides=None):
    """The installation is the version's source tree, folders included, and
    its marker, nothing more; besides: files (name: content) that stand
    there instead, the player's own or what a check leaves as it found."""
    game, src = ws.data / "game", ws.tmp / f"game-src-{version}"
    files, want = tree_files(game), {**tree_files(src), **(besides or {})}
    expect(files.pop("installed.txt", None) == version.encode(), "version marker")
    differ = sorted(n for n in set(files) | set(want) if files.get(n) != want.get(n))
    expect(not differ, f"files not as in {version}: {differ[:10]}")
    dirs = tree_dirs(src) | {p.as_posix() for n in besides or {} for p in pathlib.PurePosixPath(n).parents
                             if str(p) != "."}
    expect(tree_dirs(game) == dirs, f"folders not as in {version}: {tree_dirs(game) ^ dirs}")


def no_leftovers(ws, m):
    for leftover in ("game.new", "game.old", "game.patch", m["pack"], m["pack"] + ".part"):
        expect(not (ws.data / leftover).exists(), f"{leftover} left behind")


def pack_requests(ws, m):
    """The pack's requests in the server's log, each with the Range it asked
    ("" for none): nginx logs the header as a field, the test server among
    the headers."""
    path = f"/tavrine/game/{m['pack']}"
    return [(x, x["range"] if "range" in x else x["headers"].get("range", ""))
            for x in ws.logged() if x["path"] == path]


def index_entries(ws, m):
    """The index's entries by name: the first byte of the record in the
    pack, its end, its chunks as (sha256, first byte, end), and the
    content's sha256."""
    entries = {}
    for line in (ws.tree / "game" / m["files"]).read_text().splitlines()[1:]:
        fields = line.split(" ", 4)
        if fields[0] == "+":
            _, digest, _, offset, length = fields
            chunks.append((digest, int(offset), int(offset) + int(length)))
        else:
            digest, _, offset, length, name = fields
            chunks = []
            entries[name] = (int(offset), int(offset) + int(length), chunks, digest)
    return entries


def needed_pieces(ws, m, held=frozenset()):
    """What a patch over the installed game must fetch, as (what, first byte,
    end) in the pack: of each file not installed as it is, its chunks whose
    digest is not in held (the installed files' chunks), or its whole record
    when it has no chunks."""
    game, pieces = ws.data / "game", []
    for name, (first, end, chunks, digest) in index_entries(ws, m).items():
        installed = game / name
        if name.endswith("/") or installed.is_file() and harness_digest(installed) == digest:
            continue
        pieces += [c for c in chunks if c[0] not in held] if chunks else [(name, first, end)]
    return pieces


def fetched_by_ranges(ws, m, needed):
    """The pack was asked for in closed byte ranges only, at most one per
    needed piece, that hold every needed piece (a chunk may come from any
    range that holds one of its digest) and no other byte; ranges that
    touch are one request, unless it was split in parts of 1 MiB or more."""
    asked = []
    for _, text in pack_requests(ws, m):
        found = CLOSED_RANGE.match(text)
        expect(found, f"a pack request with the range {text!r}")
        asked.append((int(found[1]), int(found[2]) + 1))
    expect(0 < len(asked) <= len(needed), f"{len(asked)} pack requests for {len(needed)} pieces")
    joined = []
    for _, first, end in sorted(needed, key=lambda piece: piece[1]):
        if joined and joined[-1][1] == first:
            joined[-1] = (joined[-1][0], end)
        else:
            joined.append((first, end))
    stray = [a for a in asked if not any(f <= a[0] and a[1] <= e for f, e in joined)]
    expect(not stray, f"ranges beyond the needed pieces: {stray}")
    held = {what for what, first, end in needed if any(f <= first and end <= e for f, e in asked)}
    missed = {what for what, _, _ in needed} - held
    expect(not missed, f"needed pieces not asked for: {sorted(missed)[:10]}")
    ordered = sorted(asked)
    apart = [(a, b) for a, b in zip(ordered, ordered[1:]) if b[0] < a[1] or b[0] == a[1] and a[1] - a[0] < 1 << 20]
    expect(not apart, f"ranges overlapping, or touching and not joined: {apart}")
    print(f"  patch ({ws.build.kind}): {len(needed)} pieces in {len(asked)} ranges, "
          f"{sum(b - a for a, b in asked)} of {m['size']} bytes of the pack", flush=True)


def patched(ws, versions, exe=None, sign_key=None):
    """An update over an installed game by patch (the versions as versions
    publishes them): the index fetched and kept, only what changed fetched by
    range, and the result exactly the new version, with nothing left of the patch.
    Returns the manifest and the run."""
    m, needed = versions(ws, sign_key=sign_key)
    r = run(ws, exe=exe, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    installed_exactly(ws, "2.0")
    no_leftovers(ws, m)
    expect(f"/tavrine/game/{m['files']}" in r.requests, f"index not requested: {r.requests}")
    expect((ws.data / "game.files").read_bytes() == (ws.tree / "game" / m["files"]).read_bytes(),
           "the patch's file index is not kept")
    fetched_by_ranges(ws, m, needed)
    return m, r


def patch_update(ws):
    """Changed and added files' records fetched."""
    return patched(ws, patch_versions)


def chunk_patch_update(ws):
    """Big files stored and deflated, edited: their changed chunks fetched,
    the installed files' cut taken from the kept index."""
    m, r = patched(ws, chunk_versions)
    plans = [line for line in (ws.data / "launcher.log").read_text().splitlines() if " to make from chunks " in line]
    expect(len(plans) == 1 and "; 2 files cut as the kept index tells)" in plans[0],
           f"the kept index did not tell the cut: {plans}")
    return m, r


def by_206(scenario):
    """A patch update against nginx, which answers each range with 206."""
    def checked(ws):
        m, _ = scenario(ws)
        statuses = [x["status"] for x, _ in pack_requests(ws, m)]
        expect(statuses and set(statuses) == {206}, f"pack answers {statuses}")
    checked.__name__ = scenario.__name__ + "_by_206"
    return checked


def index_missing(ws, m):
    (ws.tree / "game" / m["files"]).unlink()


def index_digest_wrong(ws, m):
    edit_document(ws, "game/manifest.json", files_sha256="ab" * 32)


def ranges_ignored(ws, m):
    ws.faults([{"path": f"/tavrine/game/{m['pack']}", "ignore_range": True}])


def installation_all_different(ws, m):
    # Fetching every record would cost more than the pack's half.
    for f in (ws.data / "game" / "data").rglob("*.bin"):
        f.write_bytes(os.urandom(f.stat().st_size))


PATCH_FALLBACKS = [index_missing, index_digest_wrong, ranges_ignored, installation_all_different]


def patch_fallbacks(ws):
    """Whatever keeps a patch from being trusted or worth it, the update
    takes the whole pack instead, without a word to the player."""
    failures = []
    for spoil in PATCH_FALLBACKS:
        for folder in (ws.data, ws.tmp / "game-src-2.0"):
            shutil.rmtree(folder, ignore_errors=True)
        ws.clear_server()
        ws.record.unlink(missing_ok=True)
        m, _ = patch_versions(ws)
        spoil(ws, m)
        r = run(ws, game=True)
        try:
            expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
            game_argv(ws, r)
            installed_exactly(ws, "2.0")
            no_leftovers(ws, m)
            ranges = [text for _, text in pack_requests(ws, m)]
            expect(ranges[-1:] == [""], f"the pack not fetched whole at the end: ranges {ranges}")
        except AssertionError as e:
            failures.append(f"{spoil.__name__}: {e}")
    expect(not failures, "; ".join(failures))


# --- the kept file index: the check at each start, the repair, --verify ------

REPAIR_TEMP = "*.tavrine-repair"


def forget_runs(ws):
    """Clears what earlier runs left to read: the server's log (truncated:
    nginx keeps it open), the records and the run log."""
    log = ws.root / "_requests.jsonl"
    if log.exists():
        log.write_bytes(b"")
    ws.record.unlink(missing_ok=True)
    (ws.data / "launcher.log").unlink(missing_ok=True)


def kept_installation(ws, extra, exe=None, key=None, options=()):
    """2.0 published with its file index and installed by a first run, which
    keeps the index in the data folder. Returns the manifest."""
    m = ws.publish("2.0", extra=extra, index=True, sign_key=key, options=options)
    r = run(ws, exe=exe, game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"installation: exit {r.exit} boxes {r.boxes}")
    expect((ws.data / "game.files").read_bytes() == (ws.tree / "game" / m["files"]).read_bytes(),
           "the installation's file index is not kept")
    forget_runs(ws)
    return m


def windows_opened(r):
    return len([x for x in r.started("powershell") if "-File" in x["argv"]])


def no_repair_leftovers(ws):
    temps = [p.name for p in ws.data.rglob(REPAIR_TEMP)]
    expect(not temps, f"temporary files left: {temps}")
    for left in ("game.repairing", "game.patch"):
        expect(not (ws.data / left).exists(), f"{left} left behind")


def listed(names, every):
    """The check's list of damaged entries: the first ten of the index's
    order, then how many more."""
    names = set(names)
    ordered = [n for n in every if n in names]
    more = f" and {len(ordered) - 10} more" if len(ordered) > 10 else ""
    return re.escape(", ".join(ordered[:10]) + more)


def remove_file(path):
    path.unlink()


def remove_folder(path):
    shutil.rmtree(path)


def folder_for_file(path):
    path.unlink()
    path.mkdir()


def file_for_folder(path):
    shutil.rmtree(path)
    path.write_bytes(b"in the way")


def shortened(path):
    path.write_bytes(path.read_bytes()[:100])


# What may happen to an installation between two starts, and whether the
# quick check puts it right: a file of another size it never reads.
QUICK_DAMAGE = [("data/d0/f0007.bin", remove_file, True), ("data/d2", remove_folder, True),
                ("data/d1/f0150.bin", folder_for_file, True), ("data/d3", file_for_folder, True),
                ("data/d1/f0160.bin", shortened, False)]
PLAYERS_FILES = {"data/d0/mine.txt": b"the player's own", "saves/slot1.sav": b"saved game"}


def damaged(game, entries):
    """Does QUICK_DAMAGE to the installation and adds the player's files;
    returns the entries that the check must find missing and the files it
    must leave as they are."""
    missing = []
    for name, spoil, put_right in QUICK_DAMAGE:
        spoil(game / name)
        if put_right:
            missing += [n for n in entries if n.rstrip("/") == name or n.startswith(name + "/")]
    left = {name: (game / name).read_bytes() for name, _, put_right in QUICK_DAMAGE if not put_right}
    for name, data in PLAYERS_FILES.items():
        (game / name).parent.mkdir(parents=True, exist_ok=True)
        (game / name).write_bytes(data)
    return missing, {**left, **PLAYERS_FILES}


def later_starts(ws, exe, docs, entries, unchanged):
    """A start over the whole installation finds all in place, asks for the
    documents alone and opens no window; without the kept index a start
    checks nothing and asks for nothing more."""
    forget_runs(ws)
    r = run(ws, exe=exe, game=True)
    expect(r.exit == 0 and r.boxes == [] and windows_opened(r) == 0, f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    expect(ws.requests() == docs, f"the second start's requests {ws.requests()}")
    logged(ws, rf"check: all {len(entries)} entries in place", game_started(), END)
    installed_exactly(ws, "2.0", unchanged)
    (ws.data / "game.files").unlink()
    forget_runs(ws)
    r = run(ws, exe=exe, game=True)
    expect(r.exit == 0 and r.boxes == [] and r.requests == docs, f"no kept index: {r.boxes} {r.requests}")
    logged(ws, "check: no kept index of this version's files", game_started(), END)


def quick_check_repair(signed):
    """A start over a damaged installation: the entries missing (a file, a
    folder of files, a file with an empty folder at its place, a folder with
    a file at its place) are fetched by the ranges of their records alone
    and put in place behind a progress window; a file of another size and
    the player's files are left as they are, the marker untouched. Then
    later_starts."""
    def scenario(ws):
        exe, key = signed_launcher(ws) if signed else (None, None)
        docs = [path for d in DOCUMENTS for path in ((d, d + ".sig") if signed else (d,))]
        m = kept_installation(ws, blobs(400), exe, key)
        game, entries = ws.data / "game", index_entries(ws, m)
        missing, unchanged = damaged(game, entries)
        marker = (game / "installed.txt").stat().st_mtime_ns
        needed = [(n, entries[n][0], entries[n][1]) for n in missing if not n.endswith("/")]
        r = run(ws, exe=exe, game=True)
        expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
        game_argv(ws, r)
        expect(windows_opened(r) == 1, f"progress windows: {windows_opened(r)}")
        pack = f"/tavrine/game/{m['pack']}"
        expect(r.requests[:len(docs)] == docs and set(r.requests[len(docs):]) == {pack}, f"requests {r.requests}")
        fetched_by_ranges(ws, m, needed)
        logged(ws, "game: 2.0 up to date", rf"check: {len(missing)} of {len(entries)} entries missing: "
               + listed(missing, entries),
               rf"repair: fetching {len(needed)} records and 0 chunks \(0 chunks on disk\), "
               rf"{sum(end - first for _, first, end in needed)} bytes of the pack's {m['size']}",
               rf"repair: {len(missing)} entries put right", game_started(), END)
        installed_exactly(ws, "2.0", unchanged)
        expect((game / "installed.txt").stat().st_mtime_ns == marker, "the marker was written")
        no_repair_leftovers(ws)
        later_starts(ws, exe, docs, entries, unchanged)
    scenario.__name__ = ("signed_" if signed else "") + "quick_check_repair"
    return scenario


def missing_game_program(ws):
    """Without its program the installation is not current: the patch puts
    the program back (its record alone fetched) and the game starts."""
    m = kept_installation(ws, {**blobs(20), "data/noise.pak": os.urandom(2 << 20)})
    exe = "Game" + ws.build.exe_suffix
    (ws.data / "game" / exe).unlink()
    first, end, _, _ = index_entries(ws, m)[exe]
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    fetched_by_ranges(ws, m, [(exe, first, end)])
    installed_exactly(ws, "2.0")
    logged(ws, 'game: installed "2.0", manifest 2.0: installing', r"game: 2\.0 in place", game_started(), END)


REPAIRED, IN_THE_WAY = "data/d0/f0007.bin", "data/d0/f0008.bin"


def pack_unavailable(ws, m):
    ws.faults([{"path": f"/tavrine/game/{m['pack']}", "status": 503}])


def record_spoiled(ws, m):
    first, end, _, _ = index_entries(ws, m)[REPAIRED]
    flip_byte(ws.tree / "game" / m["pack"], (first + end) // 2)


def folder_in_the_way(ws, m):
    folder = ws.data / "game" / IN_THE_WAY
    folder_for_file(folder)
    (folder / "kept.txt").write_bytes(b"not the launcher's")


def flip_byte(path, at):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x01
    path.write_bytes(data)


# Why a repair fails, and what the log says of it: ranges answered with 200
# and the whole pack, the pack unavailable, a record that fails its check, a
# folder holding a file where a file belongs (the other entry put right).
REPAIR_FAULTS = [
    (ranges_ignored, "a range, a record or a chunk did not match the index"),
    (pack_unavailable, "a range, a record or a chunk did not match the index"),
    (record_spoiled, "a range, a record or a chunk did not match the index"),
    (folder_in_the_way, "1 entries could not be put right"),
]


def repair_faults(ws):
    """Whatever makes a repair fail, the game starts all the same, no box is
    shown, the log says why, and nothing of the repair is left; only what
    could be put right was."""
    m = kept_installation(ws, blobs(30))
    saved, pack = ws.tmp / "kept", (ws.tree / "game" / m["pack"]).read_bytes()
    shutil.copytree(ws.data, saved)
    failures = []
    for spoil, why in REPAIR_FAULTS:
        shutil.rmtree(ws.data)
        shutil.copytree(saved, ws.data)
        (ws.tree / "game" / m["pack"]).write_bytes(pack)
        ws.faults([])
        forget_runs(ws)
        (ws.data / "game" / REPAIRED).unlink()
        spoil(ws, m)
        r = run(ws, game=True)
        try:
            expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
            game_argv(ws, r)
            logged(ws, r"check: \d+ of \d+ entries missing: .+", "repair: failed, " + re.escape(why),
                   game_started(), END)
            in_the_way = spoil is folder_in_the_way
            expect((ws.data / "game" / REPAIRED).exists() == in_the_way, f"{REPAIRED} put right: {not in_the_way}")
            expect((ws.data / "game/installed.txt").read_text() == "2.0", "version marker")
            no_repair_leftovers(ws)
        except AssertionError as e:
            failures.append(f"{spoil.__name__}: {e}")
    expect(not failures, "; ".join(failures))


def appeared(path, p):
    """When path appeared, waiting for it while the launcher p runs; None
    when the launcher ended first."""
    while p.poll() is None:
        if path.exists():
            return time.time()
        time.sleep(0.001)
    return None


def gone(path, p):
    """Waits while path exists and the launcher p runs."""
    while p.poll() is None and path.exists():
        time.sleep(0.001)


def restarted_after_kill(ws, where, src):
    """What a killed repair left: each file absent or whole; then a start
    that finishes the repair. Returns what the kill left, for the summary."""
    partial = [n for n, data in tree_files(ws.data / "game").items() if n in src and src[n] != data]
    expect(not partial, f"{where}: files neither absent nor whole: {partial[:5]}")
    left = (f"{where}, {'a journal' if (ws.data / 'game.repairing').exists() else 'no journal'}, "
            f"{len(list(ws.data.rglob(REPAIR_TEMP)))} temporary files")
    forget_runs(ws)
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"after the kill {where}: {r.boxes}")
    installed_exactly(ws, "2.0")
    no_repair_leftovers(ws)
    return left


def killed_repair(ws):
    """A launcher killed while it fetches what is missing, or at points
    while it puts the files in place, leaves each file absent or whole; the
    next start finishes the repair and leaves no temporary file behind."""
    m = kept_installation(ws, blobs(1500))
    saved, journal = ws.tmp / "kept", ws.data / "game.repairing"
    shutil.copytree(ws.data, saved)
    src, pack = tree_files(ws.tmp / "game-src-2.0"), f"/tavrine/game/{m['pack']}"
    hold = ws.root / "_repair-go"  # lets the server answer the held range

    def damaged_start(rules=()):
        shutil.rmtree(ws.data)
        shutil.copytree(saved, ws.data)
        shutil.rmtree(ws.data / "game" / "data")
        ws.faults(list(rules))
        forget_runs(ws)
        return harness.start(ws)

    p = damaged_start()
    began = appeared(journal, p)
    expect(began, "no repair journal seen")
    gone(journal, p)
    placing = time.time() - began
    p.communicate(timeout=120)
    # The first kill while the pack's answer is held; the others from the
    # journal's appearance on.
    points = [("fetching", None)] + [(f"placing +{k}/4", placing * k / 4) for k in range(4)]
    seen = []
    try:
        for where, delay in points:
            hold.unlink(missing_ok=True)
            p = damaged_start([{"path": pack, "wait_for": "repair-go"}] if delay is None else [])
            if delay is None:
                while p.poll() is None and pack not in ws.requests():
                    time.sleep(0.01)
            else:
                at = appeared(journal, p)
                time.sleep(max(0.0, (at or time.time()) + delay - time.time()))
            expect(p.poll() is None, f"{where}: the launcher ended before the kill")
            os.kill(p.pid, signal.SIGKILL)
            p.wait()
            hold.write_text("")
            seen.append(restarted_after_kill(ws, where, src))
    finally:
        hold.unlink(missing_ok=True)
    print(f"  killed repair ({ws.build.kind}): placing took {placing:.2f} s; kills: {'; '.join(seen)}", flush=True)
    expect(any(s.startswith("placing") and "a journal" in s for s in seen),
           f"no kill landed while files were placed: {seen}")


def chunk_digests(path, sizes):
    """The digests of the chunks the publisher's chunker cuts path into
    (it needs numpy: Debian's interpreter)."""
    code = ("import sys; sys.path.insert(0, sys.argv[1]); from publishing.chunker import cut_and_hash; "
            "print(*cut_and_hash(sys.argv[2], 0, int(sys.argv[3]), tuple(map(int, sys.argv[4:]))).digests)")
    out = subprocess.run(["/usr/bin/python3", "-c", code, str(REPO / "scripts"), str(path), str(path.stat().st_size),
                          *sizes], check=True, capture_output=True, text=True).stdout
    return set(out.split())


VERIFY_DAMAGE = {"data/d0/f0003.bin": lambda f: flip_byte(f, 100),
                 DEFLATED_BIG: lambda f: flip_byte(f, 1 << 20),
                 STORED_BIG: lambda f: f.write_bytes(f.read_bytes()[:1300000])}


def verify_damaged(ws, m, entries):
    """--verify over VERIFY_DAMAGE: the small file's record and the big
    files' chunks they lack fetched, the player's file kept."""
    game = ws.data / "game"
    for name, spoil in VERIFY_DAMAGE.items():
        spoil(game / name)
    (game / "data/mine.txt").write_bytes(b"the player's own")
    held = {d for _, _, chunks, _ in entries.values() for d, _, _ in chunks}
    for name in (STORED_BIG, DEFLATED_BIG):
        held -= {d for d, _, _ in entries[name][2]}
        held |= chunk_digests(game / name, CHUNKING[1:4])
    needed = needed_pieces(ws, m, held)
    r = run(ws, args=["--verify"], game=True)
    expect(r.exit == 0 and r.boxes == [] and windows_opened(r) == 1, f"exit {r.exit} boxes {r.boxes}")
    game_argv(ws, r)
    fetched_by_ranges(ws, m, needed)
    chunks = len({what for what, _, _ in needed}) - 1
    logged(ws, "game: 2.0 up to date", rf"check: 3 of {len(entries)} entries missing or changed: "
           + listed(VERIFY_DAMAGE, entries),
           rf"repair: fetching 1 records and {chunks} chunks \(\d+ chunks on disk\), \d+ bytes of the pack's "
           rf"{m['size']}", "repair: 3 entries put right", game_started(), END)
    installed_exactly(ws, "2.0", {"data/mine.txt": b"the player's own"})
    no_repair_leftovers(ws)


def verify_without_kept_index(ws, m, entries):
    """--verify fetches the manifest's index, checks against it and keeps it."""
    (ws.data / "game.files").unlink()
    forget_runs(ws)
    r = run(ws, args=["--verify"], game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"no kept index: exit {r.exit} boxes {r.boxes}")
    expect(ws.requests() == DOCUMENTS + [f"/tavrine/game/{m['files']}"], f"no kept index: requests {ws.requests()}")
    logged(ws, rf"check: all {len(entries)} entries whole", game_started(), END)
    expect((ws.data / "game.files").read_bytes() == (ws.tree / "game" / m["files"]).read_bytes(),
           "the fetched index is not kept")


def verify_without_index_named(ws, m):
    """--verify when the manifest names no index installs from the pack."""
    doc = json.loads((ws.tree / "game/manifest.json").read_text())
    del doc["files"], doc["files_sha256"]
    (ws.tree / "game/manifest.json").write_text(json.dumps(doc))
    forget_runs(ws)
    r = run(ws, args=["--verify"], game=True)
    expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"no index named: exit {r.exit} boxes {r.boxes}")
    expect([text for _, text in pack_requests(ws, m)] == [""], "the pack not fetched whole")
    logged(ws, "check: the manifest names no file index: installing from the pack", r"game: 2\.0 in place",
           game_started(), END)
    installed_exactly(ws, "2.0")
    expect(not (ws.data / "game.files").exists(), "an index kept for an installation without one")


def verify_repairs(ws):
    """--verify hashes every file: a flipped byte in a small file and in a
    deflated big one, and a big file cut short, are fetched back, the big
    files by the chunks they lack, the player's file kept. Without a kept
    index it fetches the manifest's and keeps it; a manifest naming none has
    the game installed from the pack."""
    m = kept_installation(ws, {**blobs(20), **big_versions()[0]}, options=CHUNKING)
    entries = index_entries(ws, m)
    verify_damaged(ws, m, entries)
    verify_without_kept_index(ws, m, entries)
    verify_without_index_named(ws, m)


def two_launchers_at_once(ws):
    """A double-click: two launchers on an empty data folder. One installs,
    the other waits for it; both start the game and neither shows a box."""
    ws.publish("2.0", extra={f"data/blob{i:02}.bin": os.urandom(256 * 1024) for i in range(24)})
    launchers = [harness.start(ws), harness.start(ws)]
    for p in launchers:
        try:
            _, err = p.communicate(timeout=180)
        except Exception:
            p.kill()
            raise AssertionError("a launcher did not end")
        texts = "\n".join(harness.wine_box_texts(err)) if ws.build.kind == "wine" else err
        expect(p.returncode == 0, f"exit {p.returncode}")
        expect(not harness.shown_in(texts), f"boxes: {texts!r}")
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "installation marked")
    expect(same_tree_but_marker(ws.data / "game", ws.tmp / "game-src-2.0"), "installation whole")
    deadline = time.time() + 30
    while len([r for r in ws.records() if harness.is_game(r)]) < 2 and time.time() < deadline:
        time.sleep(0.2)
    expect(len([r for r in ws.records() if harness.is_game(r)]) == 2, "both launchers start the game")
    harness.check_logs(ws)
    lines = harness.log_texts(ws)
    starts = sorted(pid for pid, text in lines if text.startswith("start: "))
    ends = sorted(pid for pid, text in lines if re.fullmatch(END, text))
    # Wine numbers its processes itself; natively they are the ones started here.
    want = sorted(p.pid for p in launchers) if ws.build.kind == "native" else starts
    expect(len(set(starts)) == 2 and starts == ends == want, f"starts {starts}, ends {ends}, launchers {want}")
    expect([text for _, text in lines].count("game: 2.0 in place") == 1, "not one installation logged")


# --- a launcher built with a throwaway publisher key -------------------------

def build_dir(ws):
    return REPO / ("build/windows" if ws.build.kind == "wine" else "build/native")


def signed_launcher(ws):
    """A copy of the launcher built with the test key, in a folder of its own
    (a self-update would replace it there), and that key's private half."""
    built = build_dir(ws) / "tests" / ("TavrineSigned" + ws.build.exe_suffix)
    folder = ws.tmp / "Signed Launcher"
    folder.mkdir(exist_ok=True)
    shutil.copy(built, folder / built.name)
    return folder / built.name, build_dir(ws) / "tests" / "publisher-key.pem"


def connections(ws):
    return len({x["peer"] for x in ws.logged()})


def signed_install_update_and_start(ws):
    """Signed documents change nothing for the player: a first installation,
    an update and an up-to-date start, each signature fetched right after its
    document. A build without a key ignores the signatures and asks for none."""
    exe, key = signed_launcher(ws)
    docs = ["/tavrine/version.json", "/tavrine/version.json.sig",
            "/tavrine/game/manifest.json", "/tavrine/game/manifest.json.sig"]
    for version in ("1.0", "2.0"):
        m = ws.publish(version, sign_key=key)
        for old in (ws.root / "_requests.jsonl", ws.record, ws.data / "launcher.log"):
            old.unlink(missing_ok=True)
        r = run(ws, exe=exe, game=True)
        expect(r.exit == 0 and r.boxes == [], f"{version}: exit {r.exit} boxes {r.boxes}")
        game_argv(ws, r)
        expect((ws.data / "game/installed.txt").read_text() == version, f"{version}: not installed")
        expect(r.requests[:4] == docs and f"/tavrine/game/{m['pack']}" in r.requests,
               f"{version}: requests {r.requests}")
        logged(ws, started_line(signed="signed"), got("version.json.sig"), r"signature of version\.json: verified",
               got("game/manifest.json.sig"), r"signature of game/manifest\.json: verified",
               rf"game: {re.escape(version)} in place", END)
        signatures = [(ws.tree / name).read_text().strip() for name in ("version.json.sig", "game/manifest.json.sig")]
        expect(not any(sig in (ws.data / "launcher.log").read_text() for sig in signatures), "a signature in the log")
    counts = {}
    for name, launcher in (("signed", exe), ("unsigned", ws.build.launcher)):
        for old in (ws.root / "_requests.jsonl", ws.record, ws.data / "launcher.log"):
            old.unlink(missing_ok=True)
        r = run(ws, exe=launcher, game=True)
        expect(r.exit == 0 and r.boxes == [], f"{name} up to date: exit {r.exit} boxes {r.boxes}")
        game_argv(ws, r)
        want = docs if name == "signed" else docs[::2]
        expect(r.requests == want, f"{name} up to date: requests {r.requests}")
        verdicts = [text for _, text in harness.log_texts(ws) if text.startswith("signature of ")]
        expect(len(verdicts) == (2 if name == "signed" else 0), f"{name}: {verdicts}")
        logged(ws, started_line(signed=name), "game: 2.0 up to date", END)
        counts[name] = f"{len(r.requests)} requests, {connections(ws)} TLS connections"
    print(f"  up-to-date start ({ws.build.kind}): with a key {counts['signed']}; "
          f"without {counts['unsigned']}")


def signed_self_update(ws):
    """A signed launcher replaces itself with a newer signed one, which checks
    the signatures again before it starts the game, and keeps the serials:
    an older publishing served again, which would take it back to the older
    launcher, is refused."""
    exe, key = signed_launcher(ws)
    newer = build_dir(ws) / "tests" / ("TavrineSignedNext" + ws.build.exe_suffix)
    ws.publish("0.9", sign_key=key)
    older = served(ws, REPLAYED["version.json"])
    ws.publish("1.0", launcher=newer, launcher_version="1.0.4", sign_key=key)
    ws.install("1.0")
    r = run(ws, exe=exe, game=True, game_wait=90)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    games = r.started("game")
    expect(len(games) == 1 and games[0]["argv"][-1] == "--launcher=1.0.4", f"games {games}")
    expect(exe.read_bytes() == newer.read_bytes(), "the new launcher stands at the own path")
    docs = ["/tavrine/version.json", "/tavrine/version.json.sig"]
    want = docs + ["/tavrine/Tavrine.exe"] + docs + ["/tavrine/game/manifest.json",
                                                     "/tavrine/game/manifest.json.sig"]
    # Read again: the run's list was taken when the first launcher ended.
    expect(ws.requests() == want, f"requests {ws.requests()}")
    time.sleep(2)  # the new launcher ends after starting the game
    serials_kept(ws)
    serve_again(ws, older)
    refused_untouched(ws, exe, ["cancel"], "server", VERSION_DOCS)


def refused_untouched(ws, exe, answers, box, requests):
    """A run of the signed launcher exe that shows box, makes exactly
    requests, does not update itself, downloads nothing, and leaves the
    installed game as it was."""
    before = tree_files(ws.data / "game")
    own = exe.read_bytes()
    (ws.root / "_requests.jsonl").unlink(missing_ok=True)
    ws.record.unlink(missing_ok=True)
    r = run(ws, answers=answers, exe=exe)
    expect(r.exit == 0 and r.boxes == [box] * len(answers), f"exit {r.exit} boxes {r.boxes}")
    expect(r.requests == requests, f"requests {r.requests}")
    expect(not r.started("game"), "game started")
    expect(exe.read_bytes() == own and not pathlib.Path(str(exe) + ".new").exists(), "launcher replaced")
    expect(tree_files(ws.data / "game") == before, "the installed game changed")
    expect(not (ws.data / "game.new").exists(), "staging folder made")


def signed_refusal(change, answers, box, requests, launcher_version="1.0.4"):
    """A signed tree (a newer game, a newer launcher unless launcher_version
    is the running one's) changed by change(ws) after publishing: refused."""
    def scenario(ws):
        exe, key = signed_launcher(ws)
        ws.install("1.0")
        ws.publish("2.0", launcher=next_launcher(ws), launcher_version=launcher_version, sign_key=key)
        change(ws)
        refused_untouched(ws, exe, answers, box, requests)
        logged(ws, started_line(signed="signed"), *boxes_logged(box, answers, REFUSED_LOGGED[change]), END)
    scenario.__name__ = f"signed_{change.__name__}"
    return scenario


# What serving an older publishing again takes, per document.
REPLAYED = {"version.json": ["version.json", "version.json.sig", "Tavrine.exe"],
            "game/manifest.json": ["game/manifest.json", "game/manifest.json.sig"]}


def served(ws, names):
    return {name: (ws.tree / name).read_bytes() for name in names}


def serve_again(ws, files):
    for name, data in files.items():
        (ws.tree / name).write_bytes(data)


def serials_kept(ws):
    """The serial of the served documents, as the launcher keeps it."""
    serial = json.loads((ws.tree / "version.json").read_text())["serial"]
    kept = (ws.data / "serials.txt").read_text()
    expect(kept == f"game/manifest.json {serial}\nversion.json {serial}\n", f"serials.txt {kept!r}")


def signed_replay(document, answers, box, requests):
    """An older signed publishing, naming another launcher and an older game,
    served again once the launcher has accepted a newer one: refused as a bad
    signature is, the installation and the launcher left as they were."""
    def scenario(ws):
        exe, key = signed_launcher(ws)
        ws.publish("1.0", launcher=next_launcher(ws), launcher_version="1.0.4", sign_key=key)
        older = served(ws, REPLAYED[document])
        ws.publish("2.0", sign_key=key)
        r = run(ws, exe=exe, game=True)
        expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"newer: exit {r.exit} boxes {r.boxes}")
        serials_kept(ws)
        serve_again(ws, older)
        refused_untouched(ws, exe, answers, box, requests)
    scenario.__name__ = "signed_replay_" + document.replace("/", "_").replace(".", "_")
    return scenario


def edit_document(ws, name, **fields):
    path = ws.tree / name
    doc = json.loads(path.read_text())
    doc.update(fields)
    path.write_text(json.dumps(doc))


def version_changed_after_signing(ws):
    # The executable a self-update would fetch, named by another digest.
    edit_document(ws, "version.json", sha256="ab" * 32)


def version_signature_missing(ws):
    (ws.tree / "version.json.sig").unlink()


def manifest_changed_after_signing(ws):
    edit_document(ws, "game/manifest.json", sha256="cd" * 32, version="2.1")


# The run log's line on each refused document, before each box.
REFUSED_LOGGED = {version_changed_after_signing: r"signature of version\.json: refused, .+",
                  version_signature_missing: r"signature of version\.json: refused, signature: server answered 404",
                  manifest_changed_after_signing: r"signature of game/manifest\.json: refused, .+"}
VERSION_DOCS = ["/tavrine/version.json", "/tavrine/version.json.sig"]
MANIFEST_DOCS = ["/tavrine/game/manifest.json", "/tavrine/game/manifest.json.sig"]
def signed_patch(name, versions):
    """A signed build patches as any other: the verified manifest vouches for
    the index, and so for every file and chunk."""
    def scenario(ws):
        exe, key = signed_launcher(ws)
        _, r = patched(ws, versions, exe, key)
        expect("/tavrine/game/manifest.json.sig" in r.requests, f"manifest signature not requested: {r.requests}")
    scenario.__name__ = "signed_" + name
    return scenario


SIGNED = [
    signed_install_update_and_start,
    signed_patch("patch_update", patch_versions),
    signed_patch("chunk_patch_update", chunk_versions),
    signed_self_update,
    signed_refusal(version_changed_after_signing, ["retry", "cancel"], "server", VERSION_DOCS * 2),
    signed_refusal(version_signature_missing, ["cancel"], "server", VERSION_DOCS),
    signed_refusal(manifest_changed_after_signing, ["ok"], "manifest", VERSION_DOCS + MANIFEST_DOCS,
                   launcher_version="1.0.3"),
    signed_replay("version.json", ["retry", "cancel"], "server", VERSION_DOCS * 2),
    signed_replay("game/manifest.json", ["ok"], "manifest", VERSION_DOCS + MANIFEST_DOCS),
    quick_check_repair(signed=True),
]


ONLINE = [version_404_no_update_0, invalid_manifest, up_to_date_start("en"), up_to_date_start("fr"),
          window_modes, shortcut_powershell_failing, game_cannot_start, first_installation, update_over_older,
          failed_download_keeps_old, disk_space_refused, cut_download_resumes, unwritable_log, hostile_pack,
          interrupted_swap, self_update_with_two_builds, killed_self_update, second_launcher_during_self_update,
          two_launchers_at_once, crash_safety("pack"), patch_update, patch_fallbacks,
          crash_safety("patch"), chunk_patch_update, crash_safety("chunk patch"),
          quick_check_repair(signed=False), missing_game_program, repair_faults, killed_repair,
          verify_repairs] + SIGNED


# --- scenarios against nginx with the update server's configuration ---------
# nginx logs each request with its protocol and connection (tests/server/nginx.py).

DOCUMENTS = ["/tavrine/version.json", "/tavrine/game/manifest.json"]


def over_nginx(scenario):
    """The scenario against nginx, then what its log shows: natively every
    request over HTTP/2 (Wine's WinHTTP speaks HTTP/1.1 only), the documents
    compressed when the client asked for it, the pack never."""
    def checked(ws):
        scenario(ws)
        log = ws.logged()
        expect(log, "nginx logged no request")
        protocols = {r["protocol"] for r in log}
        want = "HTTP/2.0" if ws.build.kind == "native" else "HTTP/1.1"
        expect(protocols == {want}, f"protocols {protocols}, not {want}")
        for r in log:
            gzipped = r["encoding"] == "gzip"
            if r["path"] in DOCUMENTS:
                # Only the POSIX client asks for gzip; Wine's WinHTTP cannot.
                expect(gzipped == (ws.build.kind == "native"), f"{r['path']}: coding {r['encoding']!r}")
            else:
                expect(not gzipped, f"{r['path']} sent compressed")
        print(f"  nginx ({ws.build.kind}) {scenario.__name__}: " + ", ".join(
            f"{r['path']}{' ' + r['range'] if r.get('range') else ''} {r['status']} {r['protocol']} "
            f"connection {r['connection']}#{r['connection_requests']}" for r in log), flush=True)
    checked.__name__ = "nginx_" + scenario.__name__
    return checked


def up_to_date_over_one_connection(ws):
    """An up-to-date start fetches both documents over one TLS connection."""
    up_to_date_start("en")(ws)
    log = ws.logged()
    expect([r["path"] for r in log] == DOCUMENTS, f"requests {[r['path'] for r in log]}")
    expect(len({r["connection"] for r in log}) == 1, f"connections {[r['connection'] for r in log]}")
    expect([r["connection_requests"] for r in log] == [1, 2], f"requests per connection {log}")


def resumed_download(ws):
    """A partial pack left by an earlier run is resumed with a range request
    that nginx answers with 206."""
    m = ws.publish("2.0", extra={"data/blob.bin": os.urandom(512 * 1024)})
    pack = (ws.tree / "game" / m["pack"]).read_bytes()
    ws.data.mkdir(parents=True)
    (ws.data / (m["pack"] + ".part")).write_bytes(pack[:len(pack) // 2])
    r = run(ws, game=True)
    expect(r.exit == 0 and r.boxes == [], f"exit {r.exit} boxes {r.boxes}")
    expect((ws.data / "game/installed.txt").read_text() == "2.0", "version marker")
    got = [x for x in ws.logged() if x["path"] == f"/tavrine/game/{m['pack']}"]
    want = [(206, f"bytes={len(pack) // 2}-")]
    expect([(x["status"], x["range"]) for x in got] == want, f"pack requests {got}")


def served_as_configured(ws):
    """What the configuration promises beyond what the launcher checks: the
    types, the documents compressed on request, they and their signatures
    never cached, the pack from a byte on, nothing outside the tree, no
    listings."""
    ws.publish("2.0")
    m = json.loads((ws.tree / "game/manifest.json").read_bytes())

    def get(path, **headers):
        c = http.client.HTTPSConnection("localhost", 8443, context=ssl.create_default_context(), timeout=10)
        c.request("GET", path, headers=headers)
        r = c.getresponse()
        body = r.read()
        c.close()
        return r, body

    for doc in DOCUMENTS:
        r, body = get(doc, **{"Accept-Encoding": "gzip"})
        expect((r.status, r.getheader("Content-Type"), r.getheader("Cache-Control"), r.getheader("Content-Encoding"))
               == (200, "application/json", "no-store", "gzip"), f"{doc}: {r.status} {r.getheaders()}")
        expect(gzip.decompress(body) == (ws.root / doc.lstrip("/")).read_bytes(), f"{doc}: body")
        (ws.root / (doc.lstrip("/") + ".sig")).write_bytes(b"signature")
        r, body = get(doc + ".sig", **{"Accept-Encoding": "gzip"})
        expect((r.status, r.getheader("Cache-Control"), r.getheader("Content-Encoding"), body)
               == (200, "no-store", None, b"signature"), f"{doc}.sig: {r.status} {r.getheaders()}")
    pack_path = f"/tavrine/game/{m['pack']}"
    pack = (ws.root / pack_path.lstrip("/")).read_bytes()
    r, body = get(pack_path, **{"Accept-Encoding": "gzip", "Range": "bytes=100-"})
    expect((r.status, r.getheader("Content-Type"), r.getheader("Content-Range"), body)
           == (206, "application/zip", f"bytes 100-{len(pack) - 1}/{len(pack)}", pack[100:]), f"pack: {r.getheaders()}")
    expect(not r.getheader("Content-Encoding") and not r.getheader("Cache-Control"), f"pack: {r.getheaders()}")
    r, body = get("/tavrine/Tavrine.exe")
    expect((r.status, r.getheader("Content-Type")) == (200, "application/vnd.microsoft.portable-executable")
           and body == ws.build.launcher.read_bytes(), f"Tavrine.exe: {r.status} {r.getheaders()}")
    for path in ("/_requests.jsonl", "/tavrine/game/", "/tavrine/missing.json"):
        expect(get(path)[0].status in (403, 404), f"{path} served")


NGINX = [over_nginx(s) for s in (first_installation, update_over_older, up_to_date_over_one_connection,
                                 resumed_download, by_206(patch_update), by_206(chunk_patch_update),
                                 quick_check_repair(signed=False), verify_repairs)]


def logs_checked(scenario):
    """The scenario, then every run log it left whole and without the
    application key, also when it failed; this covers the launchers that
    run() does not start (kills, launchers side by side)."""
    def checked(ws):
        try:
            scenario(ws)
        finally:
            harness.check_logs(ws)
    checked.__name__ = scenario.__name__
    return checked


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", choices=["wine", "native"], required=True)
    ap.add_argument("--phase", choices=["offline", "online", "nginx"], required=True)
    ap.add_argument("--results", type=pathlib.Path, required=True)
    ap.add_argument("--only", help="run the scenarios whose name holds this text")
    a = ap.parse_args()

    if a.build == "wine":
        build = Build("wine", REPO / "build/windows/Tavrine.exe", REPO / "build/windows/tests/recorder.exe")
    else:
        build = Build("native", REPO / "build/native/Tavrine", REPO / "build/native/tests/recorder")
    scenarios = {"offline": OFFLINE, "online": ONLINE, "nginx": NGINX}[a.phase]
    if a.phase == "nginx" and a.build == "native":
        scenarios = [served_as_configured] + scenarios  # the server alone: once is enough
    if a.phase == "online" and a.build == "native":
        scenarios = scenarios + real_powershell.SCENARIOS  # PowerShell 7 runs on the Linux side only
    a.results.mkdir(parents=True, exist_ok=True)
    scenarios = [logs_checked(s) for s in scenarios if not a.only or a.only in s.__name__]

    def workspace(scenario):
        ws = Workspace(build, scenario.__name__)
        ws.clear_server()
        return ws
    failed = run_checks(scenarios, f"e2e {a.build}", a.results / f"e2e-{a.build}.txt", workspace,
                        Workspace.cleanup)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
