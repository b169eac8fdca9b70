"""First installation by the native launcher with a real PowerShell 7 as
"powershell": the stand-in wrapper of tests/powershell runs the progress
script and the shortcut command unchanged, with Windows Forms and
WScript.Shell replaced by stand-ins that record what they are told."""
import json
import os
import pathlib
import shutil
import threading
import time

from harness import REPO, run

FIRST = {"en": "Preparing...", "fr": "Preparation..."}
DOWNLOADING = {"en": "Downloading the game", "fr": "Telechargement du jeu"}
INSTALLING = {"en": "Installing", "fr": "Installation"}


def expect(cond, what):
    if not cond:
        raise AssertionError(what)


def pwsh():
    found = shutil.which("pwsh") or str(pathlib.Path.home() / ".dotnet/tools/pwsh")
    expect(os.access(found, os.X_OK), "PowerShell 7 (pwsh) is missing: scripts/setup.sh installs it")
    return found


def events(log):
    return [json.loads(x) for x in log.read_text().splitlines() if x.strip()] if log.exists() else []


def release_when_shown(ws, log, label, stop):
    """Lets the server answer the pack request once the window shows its
    first content, so the window is up before the download reports."""
    while not stop.is_set():
        if any(e["event"] == "state" and e["label"] == label for e in events(log)):
            (ws.root / "_window-up").write_text("")
            return
        time.sleep(0.05)


def kind_of(label, lang):
    for kind, texts in (("first", FIRST), ("download", DOWNLOADING), ("install", INSTALLING)):
        if label.startswith(texts[lang]):
            return kind
    return label


def first_installation(lang):
    def scenario(ws):
        (ws.fakebin / "powershell").unlink()
        (ws.fakebin / "powershell").symlink_to(REPO / "tests/powershell/powershell")
        desktop = ws.tmp / "home" / "Desktop"
        desktop.mkdir(parents=True)
        log = ws.tmp / "powershell.jsonl"
        # Many small files, so that the extraction reports for a second or
        # more, and a slow transfer (about 3 s) of a larger one, so that the
        # download reports several times.
        extra = {f"data/d{i // 200}/f{i:05}.txt": f"file {i}\n".encode() * 100 for i in range(20000)}
        extra["data/noise.bin"] = os.urandom(4 << 20)
        m = ws.publish("2.0", extra=extra)
        release = ws.root / "_window-up"
        release.unlink(missing_ok=True)
        ws.faults([{"path": f"/tavrine/game/{m['pack']}", "wait_for": "window-up", "chunk_delay": 0.03}])
        stop = threading.Event()
        watcher = threading.Thread(target=release_when_shown, args=(ws, log, FIRST[lang], stop))
        watcher.start()
        try:
            r = run(ws, lang=lang, game=True, timeout=300, extra_env={
                "TAVRINE_PS_LOG": str(log), "TAVRINE_PWSH": pwsh(), "HOME": str(ws.tmp / "home"),
                "POWERSHELL_TELEMETRY_OPTOUT": "1"})
        finally:
            stop.set()
            watcher.join()
            release.unlink(missing_ok=True)
        expect(r.exit == 0 and r.boxes == [] and r.started("game"), f"exit {r.exit} boxes {r.boxes}")
        done_at = (ws.data / "progress.txt").stat().st_mtime_ns / 1e6
        expect((ws.data / "progress.txt").read_text() == "done", "the progress file ends with done")
        # The window's script ends after a while of its own: wait for its end.
        deadline = time.time() + 60
        while not any(e["event"] == "ended" for e in events(log)) and time.time() < deadline:
            time.sleep(0.1)
        seen = events(log)
        errors = [e for e in seen if e["event"] == "error"]
        expect(not errors, f"PowerShell errors: {errors}")
        check_window(seen, lang, done_at)
        check_shortcut(ws, seen, desktop)
    scenario.__name__ = f"first_installation_real_powershell_{lang}"
    return scenario


def check_window(seen, lang, done_at):
    states = [e for e in seen if e["event"] == "state"]
    kinds = []
    for s in states[:-1]:
        kind = kind_of(s["label"], lang)
        if not kinds or kinds[-1] != kind:
            kinds.append(kind)
    expect(kinds == ["first", "download", "install"],
           f"reports seen in order: {kinds}: {[(s['t'] - done_at, s['bar'], s['label']) for s in states]}")
    expect(states[-1]["closed"], f"the last state is the closed form: {states[-1]}")
    ended = [e for e in seen if e["event"] == "ended"]
    expect(ended, "the window's script did not end by itself")
    print(f"  window ({lang}): states (ms from 'done', bar, label): "
          f"{[(round(s['t'] - done_at), s['bar'], s['label'], s['closed']) for s in states]}; "
          f"'done' written to the script's end {ended[0]['t'] - done_at:.0f} ms")


def check_shortcut(ws, seen, desktop):
    told = [e for e in seen if e["event"] in ("CreateShortcut", "Save") or e.get("object") == "Shortcut"]
    got = [(e["event"], e.get("property", e.get("path")), e.get("value")) for e in told]
    exe = os.path.realpath(ws.build.launcher)
    want = [("CreateShortcut", f"{desktop}\\Tavrine.lnk", None), ("set", "TargetPath", exe),
            ("set", "WorkingDirectory", os.path.dirname(exe)), ("set", "IconLocation", exe + ",0"),
            ("Save", None, None)]
    expect(got == want, f"shortcut: {got} != {want}")
    expect((ws.data / "shortcut-done").exists(), "no marker: PowerShell did not end with 0")
    print(f"  shortcut: {got}")


SCENARIOS = [first_installation("en"), first_installation("fr")]
