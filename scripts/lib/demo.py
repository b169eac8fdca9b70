"""The demo's player side: publishes the demo game, runs the launcher from
nothing, prints each progress report as it comes, then the game's arguments."""
import argparse
import pathlib
import sys
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "e2e"))
import harness  # noqa: E402


def watch(progress_file, stop):
    last = None
    while not stop.is_set():
        try:
            text = progress_file.read_text()
        except OSError:
            text = None
        if text and text != last:
            print(f"  window: {text}", flush=True)
            last = text
        time.sleep(0.05)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", choices=["wine", "native"], required=True)
    kind = ap.parse_args().build
    if kind == "wine":
        build = harness.Build("wine", harness.REPO / "build/windows/Tavrine.exe",
                              harness.REPO / "build/windows/tests/recorder.exe")
    else:
        build = harness.Build("native", harness.REPO / "build/native/Tavrine",
                              harness.REPO / "build/native/tests/recorder")
    ws = harness.Workspace(build, "demo")
    manifest = ws.publish("1.0")
    print(f"server: game {manifest['version']}, pack {manifest['pack']} ({manifest['size']} bytes)")
    print(f"player: starting the launcher ({kind}) with an empty data folder")
    stop = threading.Event()
    watcher = threading.Thread(target=watch, args=(ws.data / "progress.txt", stop))
    watcher.start()
    try:
        r = harness.run(ws, game=True)
    finally:
        stop.set()
        watcher.join()
    print(f"launcher: exit status {r.exit}, message boxes: {r.boxes or 'none'}")
    print(f"server saw: {', '.join(r.requests)}")
    for g in r.started("game"):
        print("game received:")
        for arg in g["argv"][1:]:
            print(f"  {arg}")
        print(f"  (working directory {g['cwd']})")
    ws.cleanup()
    return 0 if r.started("game") else 1


if __name__ == "__main__":
    sys.exit(main())
