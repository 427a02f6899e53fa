#!/usr/bin/env python3
"""The co_await rule's check (scripts/check-co-await): the source tree passes
it, and on fixtures a clean file passes while every planted bad line is
reported and nothing else. Prints "N passed, N failed"."""
import os
import unittest

from checker_harness import HERE, main, marked_lines, run_check as run_script, script

CHECK = script("check-co-await")
FIXTURES = os.path.join(HERE, "check_co_await")


def run_check(*paths):
    return run_script(CHECK, "co_await takes", *paths)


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
    main()
