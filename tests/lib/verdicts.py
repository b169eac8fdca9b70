"""Runs named checks in turn and writes one "<label> <name>: passed|failed"
line for each, to standard output and appended to a results file (the form
the test command adds up). A failing check prints its traceback; the rest
still run. Each check gets a fresh subject from make(check), and cleanup
(subject) runs after it whatever happened."""
import traceback


def run_checks(checks, label, results_file, make, cleanup):
    """The number of checks that failed."""
    failed = 0
    with open(results_file, "a") as out:
        for check in checks:
            subject = make(check)
            try:
                check(subject)
                verdict = "passed"
            except Exception:
                verdict = "failed"
                failed += 1
                traceback.print_exc()
            finally:
                cleanup(subject)
            line = f"{label} {check.__name__}: {verdict}"
            print(line, flush=True)
            out.write(line + "\n")
    return failed
