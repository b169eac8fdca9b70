"""Runs the real launcher, natively or as Tavrine.exe under Wine and Xvfb,
against the local HTTPS test server, answers its message boxes, and collects
what happened: exit status, boxes shown, requests made, programs started."""
import dataclasses
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time

REPO = pathlib.Path(__file__).resolve().parents[2]
ARTIFACTS = REPO / "artifacts" / "e2e"

MESSAGES = {
    "server": ("The Tavrine server is not responding.\nCheck your connection or try again in a moment.",
               "Le serveur de Tavrine ne repond pas.\nVerifie ta connexion, ou reessaie dans un instant."),
    "manifest": ("The game files are not available on the server yet.\nTry again later.",
                 "Les fichiers du jeu ne sont pas encore disponibles sur le serveur.\nReessaie plus tard."),
    "install": ("The game could not be downloaded:\n", "Le jeu n'a pas pu etre telecharge :\n"),
    "start": ("Could not start the game:\n", "Impossible de lancer le jeu :\n"),
}
LOCALES = {"en": "C.UTF-8", "fr": "fr_FR.UTF-8"}
# A whole line of the run log: local time to the millisecond, process id, text.
LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[(\d+)\] (.+)")


@dataclasses.dataclass
class Build:
    kind: str                # "wine" or "native"
    launcher: pathlib.Path   # Tavrine.exe or the native Tavrine
    recorder: pathlib.Path   # the recorder fixture of the same build

    @property
    def exe_suffix(self):
        return ".exe" if self.kind == "wine" else ""

    def path(self, p):
        """A path as the launcher's platform writes it."""
        p = str(p)
        return "Z:" + p.replace("/", "\\") if self.kind == "wine" else p


@dataclasses.dataclass
class Run:
    exit: int
    output: str              # the launcher's standard error: box texts
    boxes: list              # box kinds answered, in order ("server", ...)
    requests: list           # request paths the server saw
    records: list            # recorder lines: game and powershell starts

    def started(self, name):
        return [r for r in self.records if program_name(r).startswith(name)]


def program_name(record):
    return pathlib.PureWindowsPath(record["program"]).name.lower()


def is_game(record):
    return program_name(record).startswith("game")


def box_kind(text):
    for kind, texts in MESSAGES.items():
        for t in texts:
            if text.startswith(t):
                return kind
    return "unknown"


class Workspace:
    """A fresh data folder (its path holds spaces), a served tree, a folder
    with a recording "powershell", and the record file."""

    def __init__(self, build, name):
        self.build = build
        self.name = name
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="tavrine-e2e-"))
        self.local = self.tmp / "Local App Data"
        self.local.mkdir()
        self.data = self.local / "Tavrine"
        self.fakebin = self.tmp / "bin"
        self.fakebin.mkdir()
        shutil.copy(build.recorder, self.fakebin / ("powershell" + build.exe_suffix))
        self.record = self.tmp / "record.jsonl"
        self.root = pathlib.Path(os.environ.get("TAVRINE_TEST_ROOT", self.tmp / "root"))
        self.tree = self.root / "tavrine"

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def game_files(self, folder, exe="Game", extra=None):
        """A fake game: the recorder as its executable, a project, and any
        extra files (relative name: bytes)."""
        folder = pathlib.Path(folder)
        (folder / "project").mkdir(parents=True, exist_ok=True)
        (folder / "project" / "project.godot").write_text("demo\n")
        for name, data in (extra or {}).items():
            (folder / name).parent.mkdir(parents=True, exist_ok=True)
            (folder / name).write_bytes(data)
        shutil.copy(self.build.recorder, folder / (exe + self.build.exe_suffix))
        return exe + self.build.exe_suffix

    def publish(self, version, launcher=None, launcher_version="1.0.3", exe="Game", extra=None,
                sign_key=None, index=False, options=()):
        """Publishes a fake game as version. Without index no file index is
        published, so an update over an installed game takes the whole pack.
        options: more of publish.py's options (chunk sizes, threshold)."""
        src = self.tmp / f"game-src-{version}"
        exe_name = self.game_files(src, exe, extra)
        signing = ["--sign-key", str(sign_key)] if sign_key else []
        indexing = [] if index else ["--no-file-index"]
        # Debian's interpreter: publishing needs its numpy.
        subprocess.run(["/usr/bin/python3", str(REPO / "scripts" / "publish.py"), "--game", str(src),
                        "--exe", exe_name, "--version", version,
                        "--launcher", str(launcher or self.build.launcher),
                        "--launcher-version", launcher_version, "--out", str(self.tree), *signing,
                        *indexing, *options], check=True)
        return json.loads((self.tree / "game" / "manifest.json").read_text())

    def install(self, version, exe="Game", extra=None):
        """An installation as a finished run leaves it."""
        game = self.data / "game"
        exe_name = self.game_files(game, exe, extra)
        (game / "installed.txt").write_text(version)
        return exe_name

    def logged(self):
        log = self.root / "_requests.jsonl"
        if not log.exists():
            return []
        return [json.loads(line) for line in log.read_text().splitlines() if line.strip()]

    def requests(self):
        return [r["path"] for r in self.logged()]

    def clear_server(self):
        shutil.rmtree(self.tree, ignore_errors=True)
        (self.root / "_faults.json").unlink(missing_ok=True)
        # Truncated, not removed: nginx keeps its log open.
        log = self.root / "_requests.jsonl"
        if log.exists():
            log.write_bytes(b"")

    def faults(self, rules):
        tmp = self.root / "_faults.json.tmp"
        tmp.write_text(json.dumps(rules))
        tmp.replace(self.root / "_faults.json")

    def records(self, game=False, wait=10.0):
        """The recorder's lines. The launcher does not wait for the game, so
        with game=True this waits a little for the game's line to come."""
        deadline = time.time() + wait
        while True:
            lines = self.record.read_text().splitlines() if self.record.exists() else []
            found = [json.loads(x) for x in lines if x.strip()]
            if not game or any(is_game(r) for r in found) or time.time() > deadline:
                return found
            time.sleep(0.1)


def app_key(build):
    """The application key the build was configured with."""
    cache = (build.launcher.parent / "CMakeCache.txt").read_text()
    return re.search(r"^TAVRINE_APP_KEY:STRING=(.*)$", cache, re.M)[1]


def log_texts(ws):
    """The data folder's run log as (process id, text) lines, oldest first."""
    log = ws.data / "launcher.log"
    lines = log.read_text().splitlines() if log.is_file() else []
    return [(int(m[1]), m[2]) for m in map(LOG_LINE.fullmatch, lines) if m]


def log_problems(ws):
    """What is wrong with any run log in the workspace, wherever a scenario
    put its data folder: the application key written, text that is not
    UTF-8, a line cut, garbled or run into another."""
    key = app_key(ws.build).encode()
    problems = []
    for log in ws.tmp.rglob("launcher.log*"):
        if log.name not in ("launcher.log", "launcher.log.1") or not log.is_file():
            continue
        data = log.read_bytes()
        if key in data:
            problems.append(f"{log.name} holds the application key")
        if data and not data.endswith(b"\n"):
            problems.append(f"{log.name} ends inside a line")
        try:
            bad = [x for x in data.decode().splitlines() if not LOG_LINE.fullmatch(x)]
        except UnicodeDecodeError as e:
            bad = [f"not UTF-8: {e}"]
        if bad:
            problems.append(f"{log.name}: {len(bad)} lines not whole, the first {bad[0]!r}")
    return problems


def check_logs(ws):
    problems = log_problems(ws)
    if problems:
        raise AssertionError("run log: " + "; ".join(problems))


def base_env(ws, lang, extra):
    env = dict(os.environ)
    for k in ("HTTPS_PROXY", "https_proxy", "NO_PROXY", "no_proxy", "TAVRINE_NO_UPDATE"):
        env.pop(k, None)
    env.update({"LANG": LOCALES[lang], "LC_ALL": LOCALES[lang],
                "TAVRINE_RECORD": ws.build.path(ws.record)})
    env.update(extra or {})
    return env


def run_native(ws, exe, answers, lang="en", extra_env=None, args=(), timeout=120):
    env = base_env(ws, lang, extra_env)
    env["LocalAppData"] = str(ws.local)
    env["PATH"] = f"{ws.fakebin}:{env['PATH']}"
    feed = "".join(a + "\n" for a in answers)
    p = subprocess.run([str(exe), *args], input=feed, capture_output=True,
                       text=True, env=env, timeout=timeout, cwd=ws.tmp)
    return p.returncode, p.stderr, shown_in(p.stderr)


def shown_in(output):
    """The box kinds whose texts stand in the output, in order."""
    found = []
    for kind, texts in MESSAGES.items():
        for t in texts:
            start = output.find(t)
            while start >= 0:
                found.append((start, kind))
                start = output.find(t, start + 1)
    return [kind for _, kind in sorted(found)]


def set_wine_local_appdata(ws):
    """Wine builds LocalAppData from its registry, not the Linux environment."""
    cmd = ["wine64", "reg", "add", r"HKCU\Volatile Environment", "/v", "LocalAppData",
           "/t", "REG_SZ", "/d", ws.build.path(ws.local), "/f"]
    for _ in range(3):
        if subprocess.run(cmd, capture_output=True).returncode == 0:
            return
        time.sleep(1)
    raise RuntimeError("could not set LocalAppData in the Wine registry")


def xdotool(*args):
    p = subprocess.run(["xdotool", *args], capture_output=True, text=True)
    return p.stdout.split()


def screenshot(kind, label):
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    shot = ARTIFACTS / f"box-{kind}-{label}.png"
    if not shot.exists():
        subprocess.run(["import", "-window", "root", str(shot)], capture_output=True)


def wine_box_texts(stderr):
    """Box texts from Wine's msgbox trace: MSGBOX_OnInit L"...", escaped."""
    texts = []
    for line in stderr.splitlines():
        if "MSGBOX_OnInit" in line and 'L"' in line:
            raw = line.split('L"', 1)[1].rsplit('"', 1)[0]
            texts.append(raw.encode("latin-1", "backslashreplace").decode("unicode_escape"))
    return texts


def run_wine(ws, exe, answers, lang="en", extra_env=None, args=(), timeout=120):
    set_wine_local_appdata(ws)
    env = base_env(ws, lang, extra_env)
    env["WINEPATH"] = ws.build.path(ws.fakebin)
    env["WINEDEBUG"] = "-all,trace+msgbox"
    log = ws.tmp / "wine.log"
    answers = list(answers)
    with open(log, "w") as out:
        p = subprocess.Popen(["wine64", str(exe), *args], env=env, stdout=out,
                             stderr=out, cwd=ws.tmp)
        handled = set()
        deadline = time.time() + timeout
        while p.poll() is None and time.time() < deadline:
            for w in xdotool("search", "--onlyvisible", "--name", "^Tavrine$"):
                if w in handled:
                    continue
                time.sleep(0.5)  # let the box draw before the picture
                texts = wine_box_texts(log.read_text(errors="replace"))
                screenshot(box_kind(texts[-1]) if texts else "unknown", lang)
                key = {"retry": "Return", "ok": "Return"}.get(answers.pop(0) if answers else "cancel", "Escape")
                xdotool("key", "--window", w, key)
                handled.add(w)
            time.sleep(0.2)
        if p.poll() is None:
            p.kill()
            raise RuntimeError(f"{ws.name}: the launcher did not end within {timeout} s")
    stderr = log.read_text(errors="replace")
    texts = wine_box_texts(stderr)
    return p.returncode, "\n".join(texts), [box_kind(t) for t in texts]


def run(ws, answers=(), lang="en", extra_env=None, args=(), game=False, timeout=120, exe=None,
        game_wait=10.0):
    runner = run_wine if ws.build.kind == "wine" else run_native
    code, output, shown = runner(ws, exe or ws.build.launcher, answers, lang, extra_env, args, timeout)
    requests, records = ws.requests(), ws.records(game, game_wait)
    check_logs(ws)
    return Run(code, output, shown, requests, records)


def start(ws, exe=None, lang="en"):
    """Starts the launcher and returns at once (crash and concurrency tests)."""
    env = base_env(ws, lang, None)
    if ws.build.kind == "wine":
        set_wine_local_appdata(ws)
        env["WINEPATH"] = ws.build.path(ws.fakebin)
        env["WINEDEBUG"] = os.environ.get("E2E_WINEDEBUG", "-all,trace+msgbox")
        cmd = ["wine64", str(exe or ws.build.launcher)]
    else:
        env["LocalAppData"] = str(ws.local)
        env["PATH"] = f"{ws.fakebin}:{env['PATH']}"
        cmd = [str(exe or ws.build.launcher)]
    return subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True, cwd=ws.tmp)
