#!/usr/bin/env python3
"""The scripts in scripts/ explain themselves and do nothing else when asked:
--help and -h print the usage on standard output with exit status 0, a wrong
argument prints it on standard error with exit status 2, and the window's
scripts without a display name only the sandboxed command. The programs they
would start (apt-get, npm, cmake, the keyring, ...) are replaced by stand-ins
that record any call. Prints "N passed, N failed"."""
import os
import stat
import subprocess
import tempfile
import unittest

from checker_harness import main, script

SCRIPTS_DIR = os.path.dirname(script("x"))
SCRIPTS = sorted(n for n in os.listdir(SCRIPTS_DIR)
                 if os.path.isfile(os.path.join(SCRIPTS_DIR, n)) and os.access(os.path.join(SCRIPTS_DIR, n), os.X_OK))
FAILURES_LIB = os.path.join(SCRIPTS_DIR, "lib", "test-failures.sh")
# What a script could set off; each stand-in notes its call and fails, but
# apt-get, which "installs" so that setup goes on to show what it asked for.
STAND_INS = ["apt-get", "sudo", "dpkg-query", "npm", "npx", "cmake", "ninja", "dbus-run-session", "dbus-daemon",
             "gnome-keyring-daemon", "ctest", "taskset", "xvfb-run", "Xvfb", "localedef", "setsid", "wine", "wine64",
             "x86_64-w64-mingw32-g++-posix"]


class Sandbox:
    """A PATH whose first folder holds the stand-ins, and the file they write to."""

    def __init__(self):
        self.dir = tempfile.TemporaryDirectory()
        self.bin = os.path.join(self.dir.name, "bin")
        self.calls = os.path.join(self.dir.name, "calls")
        os.mkdir(self.bin)
        for name in STAND_INS:
            path = os.path.join(self.bin, name)
            with open(path, "w") as f:
                f.write(f'#!/bin/sh\necho "{name} $*" >> "{self.calls}"\nexit {0 if name == "apt-get" else 97}\n')
            os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)

    def run(self, name, *args, display=None):
        """Runs scripts/NAME, or the file NAME names when it has a slash."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["PATH"] = self.bin + os.pathsep + os.environ["PATH"]
        if display:
            env["DISPLAY"] = display
        file = os.path.join(SCRIPTS_DIR, "..", name) if "/" in name else os.path.join(SCRIPTS_DIR, name)
        done = subprocess.run([file, *args], capture_output=True, text=True, env=env,
                              timeout=60, cwd=self.dir.name)
        return done

    def called(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().splitlines()

    def close(self):
        self.dir.cleanup()


class Scripts(unittest.TestCase):
    def setUp(self):
        self.box = Sandbox()

    def tearDown(self):
        self.box.close()

    def test_every_script_answers_help_with_its_usage_and_nothing_else(self):
        self.assertIn("try", SCRIPTS)
        for name in SCRIPTS + ["tests/e2e/run", "tests/e2e/soak"]:
            for flag in ("--help", "-h"):
                # With a display, so the window's scripts would otherwise go on to start it.
                for display in (None, ":99"):
                    with self.subTest(script=name, flag=flag, display=display):
                        done = self.box.run(name, flag, display=display)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        shown = name if "/" in name else f"scripts/{name}"
                        self.assertTrue(done.stdout.startswith(f"usage: {shown}"), done.stdout)
                        self.assertEqual(done.stderr, "")
                        self.assertEqual(self.box.called(), [])

    def test_a_wrong_argument_gets_the_usage_on_stderr_and_exit_status_2(self):
        cases = [
            ("test", ["--bogus"]),
            ("setup", ["--for", "everything"]),
            ("setup", ["--for"]),
            ("setup", ["--bogus"]),
            ("try", ["--bogus"]),
            ("try", ["--build-dir"]),
            ("check-layers", ["--bogus"]),
            ("with-keyring", []),
            ("build", []),
            ("bench", ["no_such_benchmark"]),
            ("build-windows", ["--bogus"]),
            ("tests/e2e/soak", ["build", "many"]),
        ]
        for name, args in cases:
            with self.subTest(script=name, args=args):
                done = self.box.run(name, *args, display=":99")
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn(f"usage: {name if '/' in name else 'scripts/' + name}", done.stderr)
                self.assertEqual(self.box.called(), [])

    def test_without_a_display_the_window_scripts_point_only_at_the_sandboxed_command(self):
        for name in ("run", "try"):
            with self.subTest(script=name):
                done = self.box.run(name)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn("xvfb-run -a scripts/try", done.stderr)
                self.assertNotIn("scripts/run", done.stderr)
                self.assertEqual(self.box.called(), [])

    def test_the_setup_parts_differ_by_the_test_toolchains_only(self):
        # Every package is "missing" to the stand-in dpkg-query; apt-get then shows what each part asks for.
        installs = {}
        for part in ("run", "test"):
            self.box.close()
            self.box = Sandbox()
            self.box.run("setup", "--for", part)
            asked = [c for c in self.box.called() if c.startswith(("apt-get", "sudo")) and " install " in c]
            self.assertEqual(len(asked), 1, self.box.called())
            installs[part] = set(asked[0].split(" install ", 1)[1].split()) - {"-y", "-qq", "--no-install-recommends"}
        for package in ("wine64", "g++-mingw-w64-x86-64-posix", "chromium", "xvfb", "locales", "libbenchmark-dev"):
            self.assertNotIn(package, installs["run"])
            self.assertIn(package, installs["test"])
        for package in ("libwebkit2gtk-4.1-dev", "libgtk-3-dev", "cmake", "fonts-noto-cjk"):
            self.assertIn(package, installs["run"])
        self.assertLess(installs["run"], installs["test"])


# Logs of failed runs in the forms scripts/test reads, each with a passing
# test beside the failed ones.
TAP_LOG = """TAP version 13
# Subtest: journeys through the real window
    # Subtest: 1. signs in
    ok 1 - 1. signs in
      ---
      duration_ms: 900
      ...
    # Subtest: 2. one-click with a Claude model
    not ok 2 - 2. one-click with a Claude model
      ---
      duration_ms: 1200
      failureType: 'testCodeFailure'
      error: 'the page never showed /配置完成/'
      stack: |-
        untilText (window_support.mjs:214:28)
      ...
    1..2
not ok 1 - journeys through the real window
  ---
  failureType: 'subtestsFailed'
  error: '1 subtest failed'
  ...
# Subtest: tools answer bad arguments
ok 2 - tools answer bad arguments
  ---
  duration_ms: 10
  ...
1..2
# pass 1
# fail 1
"""
VITEST_REPORT = """{"numPassedTests": 1, "numFailedTests": 1, "success": false, "testResults": [
  {"name": "/repo/ui/tests/keys.test.tsx", "status": "failed", "message": "", "assertionResults": [
    {"fullName": "keys page shows 未使用 whole", "status": "failed", "failureMessages": ["AssertionError: expected 2 lines"]},
    {"fullName": "keys page lists the keys", "status": "passed", "failureMessages": []}]},
  {"name": "/repo/ui/tests/broken.test.ts", "status": "failed", "message": "SyntaxError: Unexpected token", "assertionResults": []}]}
"""
UNITTEST_LOG = """test_a (m.T.test_a) ... ok
test_b (m.T.test_b) ... FAIL

======================================================================
FAIL: test_b (m.T.test_b)
----------------------------------------------------------------------
AssertionError: 1 != 2

----------------------------------------------------------------------
Ran 2 tests in 0.1s

FAILED (failures=1)
1 passed, 1 failed
"""


class FailedTestsInTheLog(unittest.TestCase):
    """scripts/test prints, for each suite, every failed test's name and words."""

    def show(self, function, *texts):
        with tempfile.TemporaryDirectory() as tmp:
            files = []
            for n, text in enumerate(texts):
                files.append(os.path.join(tmp, f"log{n}"))
                with open(files[-1], "w", encoding="utf-8") as f:
                    f.write(text)
            done = subprocess.run(["bash", "-c", f'source "{FAILURES_LIB}"; {function} "$@"', "-", *files],
                                  capture_output=True, text=True, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        return done.stdout

    def test_each_form_names_the_failed_tests_with_their_words_and_leaves_out_the_passed(self):
        cases = [
            ("tap_failures", [TAP_LOG], ["not ok 2 - 2. one-click with a Claude model", "the page never showed /配置完成/",
                                         "window_support.mjs:214", "not ok 1 - journeys through the real window"],
             ["1. signs in", "tools answer"]),
            ("ui_failures", ["build ok\n1 passed, 1 failed\n", VITEST_REPORT],
             ["FAIL ui/tests/keys.test.tsx > keys page shows 未使用 whole", "expected 2 lines",
              "FAIL ui/tests/broken.test.ts", "SyntaxError: Unexpected token"], ["lists the keys", "build ok"]),
            ("ui_failures", ["build failed\nsrc/a.ts(3,1): error TS2304: Cannot find name 'x'.\n0 passed, 1 failed\n", "{}"],
             ["error TS2304"], []),
            ("unittest_failures", [UNITTEST_LOG], ["FAIL: test_b (m.T.test_b)", "AssertionError: 1 != 2"], ["test_a"]),
            ("layer_failures", ["ok core/src/util\nFAIL core/src/service\n     a.cpp:3 includes b.hpp: x is above y\n"],
             ["FAIL core/src/service", "a.cpp:3 includes b.hpp"], ["core/src/util"]),
        ]
        for function, texts, shown, left_out in cases:
            with self.subTest(function=function, first=texts[0][:20]):
                out = self.show(function, *texts)
                for text in shown:
                    self.assertIn(text, out)
                for text in left_out:
                    self.assertNotIn(text, out)

    def test_a_missing_or_unreadable_report_prints_nothing_and_succeeds(self):
        self.assertEqual(self.show("vitest_failures", "not json"), "")
        self.assertEqual(self.show("tap_failures", "TAP version 13\nok 1 - fine\n"), "")


if __name__ == "__main__":
    main()
