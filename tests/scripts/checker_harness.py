"""What the tests of the source checks (scripts/check-*) share: running a
check on the files given, reading back the line numbers it reports, the lines
a fixture marks as ones it must report, and the "N passed, N failed" ending."""
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))


def script(name):
    return os.path.join(HERE, "..", "..", "scripts", name)


def run_check(check, finding, *paths):
    """Runs `check` on `paths` (the whole tree when none); `finding` is the
    text after "file:line: " that starts each report line."""
    done = subprocess.run([sys.executable, check, *paths], capture_output=True, text=True)
    pattern = r"^[^:\n]+:(\d+): " + re.escape(finding)
    reported = [int(m.group(1)) for m in re.finditer(pattern, done.stdout, re.M)]
    return done.returncode, reported, done.stdout


def marked_lines(path):
    with open(path, encoding="utf-8") as f:
        return [n for n, line in enumerate(f, 1) if "// flagged" in line]


def main():
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
