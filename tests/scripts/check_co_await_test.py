#!/usr/bin/env python3
"""The co_await rule's check (scripts/check-co-await): the source tree passes
it, and on fixtures a clean file passes while every planted bad line is
reported and nothing else. Prints "N passed, N failed"."""
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-co-await")
FIXTURES = os.path.join(HERE, "check_co_await")


def run_check(*paths):
    done = subprocess.run([sys.executable, CHECK, *paths], capture_output=True, text=True)
    reported = [int(m.group(1)) for m in re.finditer(r"^[^:\n]+:(\d+): co_await takes", done.stdout, re.M)]
    return done.returncode, reported, done.stdout


def marked_lines(path):
    with open(path, encoding="utf-8") as f:
        return [n for n, line in enumerate(f, 1) if "// flagged" in line]


class CheckCoAwait(unittest.TestCase):
    def test_the_source_tree_follows_the_rule(self):
        code, reported, out = run_check()
        self.assertEqual((code, reported), (0, []), out)

    def test_reports_every_owning_temporary_and_nothing_else(self):
        path = os.path.join(FIXTURES, "flagged.cpp.fixture")
        code, reported, out = run_check(path)
        self.assertEqual(code, 1, out)
        self.assertEqual(sorted(reported), sorted(marked_lines(path)), out)
        self.assertRegex(out, r"(?m)^0 passed, 1 failed$")

    def test_passes_named_objects_comments_and_literals(self):
        code, reported, out = run_check(os.path.join(FIXTURES, "clean.cpp.fixture"))
        self.assertEqual((code, reported), (0, []), out)
        self.assertRegex(out, r"(?m)^1 passed, 0 failed$")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
