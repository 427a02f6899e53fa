// The command runner (tools/vorn-command) against the scripted web service
// (tools/vorn-fake-web): calls go through the same dispatcher the window
// uses, and every result and event comes out as one JSON line, in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { buildDir, startFakeWeb } from './support.mjs';

const run = promisify(execFile);

async function commands(origin, calls, env = {}) {
  const sandbox = mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-cmd-'));
  try {
    const args = [origin];
    for (const [name, value] of calls) args.push(name, typeof value === 'string' ? value : JSON.stringify(value));
    const { stdout } = await run(path.join(buildDir, 'vorn-command'), args, {
      env: { ...process.env, VORN_LAUNCHER_SANDBOX_DIR: sandbox, ...env },
    });
    let log = '';
    try { log = readFileSync(path.join(sandbox, 'app-home', 'logs', 'launcher.log'), 'utf8'); } catch {}
    return { lines: stdout.trim().split('\n').map((l) => JSON.parse(l)), log };
  } finally {
    rmSync(sandbox, { recursive: true, force: true });
  }
}

const user = { id: 7, username: 'alice', display_name: 'Alice', group: 'default', quota: 500000, used_quota: 0 };

test('two-factor login through the runner: events and results in order', async () => {
  const web = await startFakeWeb({
    routes: [
      { method: 'POST', path: '/api/user/login', replies: [{ headers: { 'set-cookie': 'session=half' }, data: { require_2fa: true } }] },
      { method: 'POST', path: '/api/user/login/2fa', replies: [{ headers: { 'set-cookie': 'session=full' }, data: user }] },
      { method: 'GET', path: '/api/user/self', replies: [{ data: user }] },
      { method: 'GET', path: '/api/status', replies: [{ data: { system_name: 'Vorn' } }] },
    ],
  });
  try {
    const { lines } = await commands(web.origin, [
      ['login', { username: ' alice ', password: 'pw' }],
      ['login_2fa', { code: '123456', ignored: true }],
      ['list_groups', '{}'],
    ]);
    const shape = lines.map((l) => l.command ? `${l.command}:${l.ok !== undefined ? 'ok' : l.error ? l.error.code : 'rejected'}` : `event:${l.event}`);
    assert.deepEqual(shape.slice(0, 4), ['event:state-changed', 'login:ok', 'event:state-changed', 'login_2fa:ok']);
    assert.deepEqual(lines[1].ok, { kind: 'need2fa' });
    assert.equal(lines[0].payload.loggedIn, false);
    assert.equal(lines[2].payload.loggedIn, true);
    assert.equal(lines[2].payload.account.username, 'alice');
    assert.deepEqual(lines[3].ok, { kind: 'ok' });
  } finally {
    web.stop();
  }
});

test('the runner prints rejections, body errors with their log line, and opened pages', async () => {
  const web = await startFakeWeb({ routes: [] });
  try {
    const { lines, log } = await commands(web.origin, [
      ['no_such_command', '{}'],
      ['get_state ', '{}'],
      ['topup_quote', { amount: 5.5 }],
      ['login', { username: '  ', password: 'x' }],
      ['open_page', { kind: 'register' }],
      ['choose_codex_app', '{}'],
    ], { VORN_DIALOG_ANSWER: '' });
    assert.equal(typeof lines[0].rejected, 'string');
    assert.equal(typeof lines[1].rejected, 'string');
    assert.match(lines[2].rejected, /topup_quote/);
    assert.deepEqual(lines[3], { command: 'login', error: { code: 'invalid_input', message: '请输入账号和密码。' } });
    assert.match(log, /登录 失败 \[invalid_input\] 请输入账号和密码。\n$/);
    assert.deepEqual(lines[4], { event: 'open', payload: `${web.origin}/register` });
    assert.deepEqual(lines[5], { command: 'open_page', ok: null });
    // A cancelled dialog answers the current snapshot.
    assert.equal(lines.at(-1).command, 'choose_codex_app');
    assert.equal(lines.at(-1).ok.codex.source, null);
  } finally {
    web.stop();
  }
});
