// The small programs at their edges: bad or missing arguments get a usage line
// and a clear error with exit status 2, help goes to standard output with 0,
// a failure says what failed, and no run leaves anything in the temporary folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir } from './support.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const origin = 'http://127.0.0.1:9';

const cases = [
  { program: 'vorn-bridge', args: [origin, '--port', 'abc'], code: 2, stderr: /--port takes a number from 1 to 65535, not "abc"/ },
  { program: 'vorn-bridge', args: [origin, '--port', '70000'], code: 2, stderr: /--port takes a number from 1 to 65535, not "70000"/ },
  { program: 'vorn-bridge', args: [origin, '--port', '80x'], code: 2, stderr: /--port takes a number/ },
  { program: 'vorn-bridge', args: [origin, '--port'], code: 2, stderr: /--port needs a value/ },
  { program: 'vorn-bridge', args: [origin, '--verbose'], code: 2, stderr: /unknown option --verbose/ },
  { program: 'vorn-bridge', args: [], code: 2, stderr: /ORIGIN is missing\nusage: vorn-bridge ORIGIN/ },
  { program: 'vorn-bridge', args: ['--help'], code: 0, stdout: /^usage: vorn-bridge ORIGIN/ },
  { program: 'vorn-bridge', args: [origin], code: 0, stdout: /^http:\/\/127\.0\.0\.1:\d+\/v1\n$/ },
  { program: 'vorn-command', args: ['--help'], code: 0, stdout: /^usage: vorn-command ORIGIN/ },
  { program: 'vorn-command', args: [origin, 'no_such_command'], code: 2, stderr: /^usage: vorn-command/ },
  { program: 'vorn-command', args: [origin, 'no_such_command', '{}'], code: 0, stdout: /"command":"no_such_command","rejected"/ },
  { program: 'vorn-configure', args: ['builtin', '/bin/false', 'codex-home'], code: 1, stderr: /vorn-configure: \/bin\/false gave no built-in model list/ },
  { program: 'vorn-configure', args: [], code: 2, stderr: /^usage: vorn-configure codex /m },
  { program: 'vorn-configure', args: ['--help'], code: 0, stdout: /vorn-configure builtin TOOL CODEX_HOME/ },
  { program: 'scripts/build', args: [], code: 2, stderr: /^usage: scripts\/build DIR/ },
  { program: 'scripts/build', args: ['--help'], code: 0, stdout: /^usage: scripts\/build DIR/ },
];

test('tools answer bad arguments clearly and leave nothing behind', () => {
  for (const c of cases) {
    const label = [c.program, ...c.args].join(' ');
    const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-e2e-'));
    const cwd = mkdtempSync(path.join(os.tmpdir(), 'vorn-tools-cwd-'));
    try {
      const bin = c.program.startsWith('scripts/') ? path.join(repo, c.program) : path.join(buildDir, c.program);
      const run = spawnSync(bin, c.args, {
        cwd,
        env: { ...process.env, TMPDIR: tmp, VORN_LAUNCHER_SANDBOX_DIR: '' },
        stdio: ['ignore', 'pipe', 'pipe'],
        encoding: 'utf8',
        timeout: 60_000,
      });
      assert.equal(run.signal, null, `${label}: ended by ${run.signal}`);
      assert.equal(run.status, c.code, `${label}: status ${run.status}, stderr ${run.stderr}`);
      if (c.stdout) assert.match(run.stdout, c.stdout, label);
      if (c.stderr) assert.match(run.stderr, c.stderr, label);
      assert.deepEqual(readdirSync(tmp), [], `${label}: left in the temporary folder`);
      assert.deepEqual(readdirSync(cwd), [], `${label}: left in the working folder`);
    } finally {
      rmSync(tmp, { recursive: true, force: true });
      rmSync(cwd, { recursive: true, force: true });
    }
  }
});
