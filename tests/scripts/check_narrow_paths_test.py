#!/usr/bin/env python3
"""The narrow-path rule's check (scripts/check-narrow-paths): the source tree
passes it, and on fixtures a clean file passes while every planted bad line is
reported and nothing else. Prints "N passed, N failed"."""
import os
import unittest

from checker_harness import HERE, main, marked_lines, run_check as run_script, script

CHECK = script("check-narrow-paths")
FIXTURES = os.path.join(HERE, "check_narrow_paths")
FACTS = os.path.join(FIXTURES, "facts.hpp.fixture")


def run_check(*paths):
    return run_script(CHECK, "a path ", *paths)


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
    main()
