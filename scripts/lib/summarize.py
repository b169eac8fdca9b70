"""Adds up the suites' results: GoogleTest XML files and the plain
"name: passed|failed" lines the shell suites write, and prints one line.
A report that cannot be read or holds no result counts as a failure: its
suite ran but its tests were not counted."""
import pathlib
import sys
import xml.etree.ElementTree as ET

results = pathlib.Path(sys.argv[1])
passed = failed = skipped = 0

for xml in sorted(results.glob("*.xml")):
    try:
        cases = list(ET.parse(xml).getroot().iter("testcase"))
    except ET.ParseError as e:
        print(f"{xml.name}: unreadable ({e})")
        failed += 1
        continue
    if not cases:
        print(f"{xml.name}: no test in it")
        failed += 1
    for case in cases:
        if case.find("failure") is not None:
            failed += 1
        elif case.get("result") in ("skipped", "suppressed") or case.find("skipped") is not None:
            skipped += 1
        else:
            passed += 1
for txt in sorted(results.glob("*.txt")):
    verdicts = [line for line in txt.read_text().splitlines() if line.endswith((": passed", ": failed"))]
    if not verdicts:
        print(f"{txt.name}: no result in it")
        failed += 1
    passed += sum(line.endswith(": passed") for line in verdicts)
    failed += sum(line.endswith(": failed") for line in verdicts)
print(f"tests: {passed} passed, {failed} failed, {skipped} skipped")
sys.exit(1 if failed or passed == 0 else 0)
