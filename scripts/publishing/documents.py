"""The two documents: their serial, their JSON and the digests they give."""
import hashlib
import json
import sys
import time

# Each document's name, as its "document" key holds it.
DOCUMENTS = ("version.json", "game/manifest.json")


def digest(path):
    with open(path, "rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def write_json(path, doc):
    path.write_text(json.dumps(doc, indent=2) + "\n", encoding="utf-8")


def next_serial(out):
    """The serial of this publishing: the clock's seconds, raised above the
    serial of each document already in the tree."""
    serial = int(time.time())
    for name in DOCUMENTS:
        path = out / name
        if not path.exists():
            continue
        try:
            published = json.loads(path.read_text(encoding="utf-8")).get("serial", 0)
        except (OSError, ValueError, AttributeError) as e:
            sys.exit(f"publish: cannot read the serial of {path}: {e}")
        # bool is an int to Python, not to the launcher.
        if type(published) is not int:
            sys.exit(f"publish: the serial of {path} is not an integer: {published!r}")
        serial = max(serial, published + 1)
    if serial >= 1 << 63:
        sys.exit("publish: the next serial would not fit in 64 bits")
    return serial
