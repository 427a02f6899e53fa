# Sourced by scripts/test: what each failed test printed, by the form of its
# suite's log. Each function prints to standard output and always succeeds.
# TAP (node's test runner): every "not ok" line with the block under it.
tap_failures() {
  awk '
    /^ *not ok / { match($0, /^ */); indent = RLENGTH; block = 1; print; next }
    block && /^ *\.\.\.$/ { match($0, /^ */); if (RLENGTH == indent + 2) { print; block = 0 }; next }
    block { print }
  ' "$1" | head -n 400
}
# vitest's JSON reports: the name and messages of each failed test.
vitest_failures() {
  node -e '
    for (const file of process.argv.slice(1)) {
      let report;
      try { report = JSON.parse(require("fs").readFileSync(file, "utf8")); } catch { continue; }
      for (const suite of report.testResults ?? []) {
        if (suite.status === "failed" && !(suite.assertionResults ?? []).some((t) => t.status === "failed")) {
          console.log(`FAIL ${suite.name.replace(/^.*\/ui\//, "ui/")}\n${suite.message ?? ""}`);
        }
        for (const t of suite.assertionResults ?? []) {
          if (t.status !== "failed") continue;
          console.log(`FAIL ${suite.name.replace(/^.*\/ui\//, "ui/")} > ${t.fullName}`);
          for (const m of t.failureMessages ?? []) console.log(m.split("\n").slice(0, 30).join("\n"));
        }
      }
    }
  ' "$@" | head -n 400
}
layer_failures() { grep -A20 '^FAIL ' "$1" | head -n 200; }
# The Windows suite names its failures; each program's own log is in build-windows.
windows_failures() { grep -E -B2 -A12 '^(FAIL |\[ +FAILED +\]|.*: Failure$)' "$1" | head -n 300; }
# The front end (LOG, then vitest's JSON reports): a build that failed prints
# its errors; the failed tests are in the reports.
ui_failures() {
  if grep -q '^build failed$' "$1"; then grep -v '^ *$' "$1" | tail -n 120; fi
  vitest_failures "${@:2}"
}
# Python's unittest: from the first failure report to the count of tests run.
unittest_failures() { sed -n '/^\(=\{10,\}\)$/,/^Ran [0-9]* tests\?/p' "$1" | head -n 300; }

