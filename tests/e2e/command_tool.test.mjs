// tools/vorn-command as a script sees it: its usage lists every command and
// the exit status, the status tells whether every call answered ok, and a
// request to end ends it (and removes its folder) even while nobody reads
// what it prints.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, constants, mkdtempSync, openSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { once } from 'node:events';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { buildDir } from './support.mjs';

const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const program = path.join(buildDir, 'vorn-command');
const refused = 'http://127.0.0.1:9';

// The command names as the dispatcher lists them.
function commandNames() {
  const source = readFileSync(path.join(repo, 'app', 'lib', 'dispatcher.cpp'), 'utf8');
  const table = source.match(/kNames = \{([^}]*)\}/)[1];
  return [...table.matchAll(/"([a-z_0-9]+)"/g)].map((m) => m[1]);
}

function withTemp(body) {
  const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-command-e2e-'));
  try {
    return body(tmp, { ...process.env, TMPDIR: tmp, VORN_LAUNCHER_SANDBOX_DIR: '' });
  } finally {
    rmSync(tmp, { recursive: true, force: true });
  }
}

test('vorn-command --help and an unknown name list every command and the exit status', () => {
  const names = commandNames();
  assert.ok(names.length > 40, 'read the command table');
  const listed = (text) => text.slice(text.indexOf('Commands:\n')).split(/\s+/).filter((w) => /^[a-z_0-9]+$/.test(w));
  withTemp((tmp, env) => {
    const help = spawnSync(program, ['--help'], { env, encoding: 'utf8' });
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^usage: vorn-command ORIGIN NAME ARGS-JSON/);
    assert.match(help.stdout, /Exit status: 0 when every call answered ok; 1 when a call was rejected or failed/);
    assert.match(help.stdout, /2 for a usage error/);
    assert.deepEqual(listed(help.stdout), names);

    const unknown = spawnSync(program, [refused, 'get_stat', '{}', 'nope', '{}'], { env, encoding: 'utf8' });
    assert.equal(unknown.status, 1);
    assert.equal(unknown.stderr.match(/Commands:/g).length, 1, 'the list comes once');
    assert.match(unknown.stderr, /^vorn-command: no command named "get_stat"\n/);
    assert.match(unknown.stderr, /\nvorn-command: no command named "nope"\n$/);
    assert.deepEqual(listed(unknown.stderr.split('\nvorn-command: no command named "nope"')[0]), names);
    assert.deepEqual(readdirSync(tmp), []);
  });
});

test('vorn-command exits 0 only when every call answered ok', () => {
  const cases = [
    { calls: [['get_state', '{}']], code: 0 },
    { calls: [['get_state', '{}'], ['get_state', '{}']], code: 0 },
    { calls: [['get_state', '{}'], ['no_such_command', '{}']], code: 1 },       // rejected: not a command
    { calls: [['get_state', 'not json'], ['get_state', '{}']], code: 1 },       // rejected: arguments
    { calls: [['login', '{"username":"a","password":"b"}'], ['get_state', '{}']], code: 1 },  // failed: no service
    { calls: [['get_state', '{}'], ['get_state']], code: 2 },                    // usage
  ];
  withTemp((tmp, env) => {
    for (const c of cases) {
      const run = spawnSync(program, [refused, ...c.calls.flat()], { env, encoding: 'utf8', timeout: 60_000 });
      const label = JSON.stringify(c.calls);
      assert.equal(run.status, c.code, `${label}: ${run.stderr}`);
      if (c.code !== 2) {
        const results = run.stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.command);
        assert.equal(results.length, c.calls.length, label);
      }
      assert.deepEqual(readdirSync(tmp), [], label);
    }
  });
});

// Whether `pid` sits in a write to a full pipe.
function blockedOnPipe(pid) {
  try {
    if (/pipe/.test(readFileSync(`/proc/${pid}/wchan`, 'utf8'))) return true;
    return /^1 0x1 /.test(readFileSync(`/proc/${pid}/syscall`, 'utf8'));  // write(1, ...) on x86-64
  } catch {
    return false;
  }
}

test('vorn-command ends on a signal while its output pipe is full, and its folder goes', async () => {
  // Enough results to fill a pipe many times over.
  const calls = [];
  for (let i = 0; i < 3000; i++) calls.push('no_such_command', '{}');
  for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
    const tmp = mkdtempSync(path.join(os.tmpdir(), 'vorn-command-e2e-'));
    const fifo = path.join(tmp, 'out');
    spawnSync('mkfifo', [fifo]);
    // A reader that never reads: the writer's end blocks once the pipe is full.
    const reader = openSync(fifo, constants.O_RDONLY | constants.O_NONBLOCK);
    const writer = openSync(fifo, constants.O_WRONLY);
    const work = mkdtempSync(path.join(os.tmpdir(), 'vorn-command-e2e-tmp-'));
    const child = spawn(program, [refused, ...calls], {
      env: { ...process.env, TMPDIR: work, VORN_LAUNCHER_SANDBOX_DIR: '' }, stdio: ['ignore', writer, 'ignore'],
    });
    closeSync(writer);
    const exited = once(child, 'exit');
    try {
      const deadline = Date.now() + 30_000;
      while (!blockedOnPipe(child.pid) && child.exitCode === null && Date.now() < deadline) {
        await new Promise((r) => setTimeout(r, 20));
      }
      assert.ok(blockedOnPipe(child.pid), `${signal}: the command is stuck writing`);
      assert.equal(readdirSync(work).length, 1, `${signal}: its folder is there`);
      const sent = Date.now();
      child.kill(signal);
      const [, by] = await Promise.race([exited, new Promise((r) => setTimeout(() => r([null, 'still running']), 10_000))]);
      assert.equal(by, signal, `${signal}: ended by it (${Date.now() - sent} ms)`);
      assert.deepEqual(readdirSync(work), [], `${signal}: its folder went`);
    } finally {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await exited;
      }
      closeSync(reader);
      rmSync(tmp, { recursive: true, force: true });
      rmSync(work, { recursive: true, force: true });
    }
  }
});
