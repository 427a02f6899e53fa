#!/usr/bin/env python3
"""The narrow-path rule's check (scripts/check-narrow-paths): the source tree
passes it, and on fixtures a clean file passes while every planted bad line is
reported and nothing else. Prints "N passed, N failed"."""
import os
import re
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK = os.path.join(HERE, "..", "..", "scripts", "check-narrow-paths")
FIXTURES = os.path.join(HERE, "check_narrow_paths")
FACTS = os.path.join(FIXTURES, "facts.hpp.fixture")


def run_check(*paths):
    done = subprocess.run([sys.executable, CHECK, *paths], capture_output=True, text=True)
    reported = [int(m.group(1)) for m in re.finditer(r"^[^:\n]+:(\d+): a path ", done.stdout, re.M)]
    return done.returncode, reported, done.stdout


def marked_lines(path):
    with open(path, encoding="utf-8") as f:
        return [n for n, line in enumerate(f, 1) if "// flagged" in line]


class CheckNarrowPaths(unittest.TestCase):
    def test_the_source_tree_follows_the_rule(self):
        code, reported, out = run_check()
        self.assertEqual((code, reported), (0, []), out)

    def test_reports_every_narrow_path_and_nothing_else(self):
        path = os.path.join(FIXTURES, "flagged.cpp.fixture")
        code, reported, out = run_check(FACTS, path)
        self.assertEqual(code, 1, out)
        self.assertEqual(sorted(reported), marked_lines(path), out)
        self.assertRegex(out, r"(?m)^1 passed, 1 failed$")

    def test_passes_utf8_wide_and_ascii_text(self):
        code, reported, out = run_check(FACTS, os.path.join(FIXTURES, "clean.cpp.fixture"))
        self.assertEqual((code, reported), (0, []), out)
        self.assertRegex(out, r"(?m)^2 passed, 0 failed$")


if __name__ == "__main__":
    result = unittest.main(exit=False, verbosity=2).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
