"""Adds up the suites' results: GoogleTest XML files and the plain
"name: passed|failed" lines the shell suites write, and prints one line."""
import pathlib
import sys
import xml.etree.ElementTree as ET

results = pathlib.Path(sys.argv[1])
passed = failed = skipped = 0
for xml in sorted(results.glob("*.xml")):
    for case in ET.parse(xml).getroot().iter("testcase"):
        if case.find("failure") is not None:
            failed += 1
        elif case.get("result") in ("skipped", "suppressed") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
for txt in sorted(results.glob("*.txt")):
    for line in txt.read_text().splitlines():
        if line.endswith(": passed"):
            passed += 1
        elif line.endswith(": failed"):
            failed += 1
print(f"tests: {passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed or passed == 0 else 0)
