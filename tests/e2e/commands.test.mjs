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
import { ourProgram, startFakeWeb } from './support.mjs';

const run = promisify(execFile);

async function commands(origin, calls, env = {}) {
  const sandbox = mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-cmd-'));
  try {
    const args = [origin];
    for (const [name, value] of calls) args.push(name, typeof value === 'string' ? value : JSON.stringify(value));
    const runner = ourProgram('vorn-command', args);
    const { stdout, code } = await run(runner.file, runner.args, {
      env: { ...process.env, VORN_LAUNCHER_SANDBOX_DIR: sandbox, ...env },
    }).then((done) => ({ ...done, code: 0 }), (failed) => {
      if (typeof failed.code !== 'number') throw failed;
      return failed;
    });
    let log = '';
    try { log = readFileSync(path.join(sandbox, 'app-home', 'logs', 'launcher.log'), 'utf8'); } catch {}
    const lines = stdout.trim().split('\n').map((l) => JSON.parse(l));
    const allOk = lines.filter((l) => l.command).every((l) => l.ok !== undefined);
    assert.equal(code, allOk ? 0 : 1, 'the exit status says whether every call answered ok');
    return { lines, log };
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

// A package file that is not there, named as a file dialog of the program's
// system names one: in full, so with a drive on Windows, where "/nowhere" is
// only a folder on the current drive.
const missingPackage = process.env.VORN_WINE ? 'Z:\\nowhere\\Codex.zip' : '/nowhere/Codex.zip';

test('error paths through the runner: code, message and the failure lines in the log', async () => {
  const offer = {
    enable_online_topup: true, min_topup: 1, amount_options: [10, 20],
    pay_methods: [{ name: '支付宝', type: 'alipay' }, { name: '微信', type: 'wxpay', min_topup: '10' }],
  };
  const web = await startFakeWeb({
    routes: [
      { method: 'POST', path: '/api/user/login', replies: [{ headers: { 'set-cookie': 'session=full' }, data: user }] },
      { method: 'GET', path: '/api/user/self', replies: [{ data: user }] },
      { method: 'GET', path: '/api/status', replies: [{ data: { system_name: 'Vorn' } }] },
      { method: 'GET', path: '/api/user/self/groups', replies: [{ data: ['default'] }] },
      { method: 'GET', path: '/api/pricing', replies: [{ status: 500, body: '<html>oops</html>' }] },
      { method: 'GET', path: '/api/user/topup/info', replies: [{ data: offer }] },
      { method: 'GET', path: '/api/user/models', replies: [{ status: 401, json: {} }] },
    ],
  });
  try {
    const { lines, log } = await commands(web.origin, [
      ['login', { username: 'alice', password: 'pw' }],
      ['list_groups', {}],
      ['market', {}],
      ['topup_quote', { amount: 0 }],
      ['topup_pay', { amount: 10, method: 'stripe' }],
      ['topup_pay', { amount: 5, method: 'wxpay' }],
      ['open_page', { kind: 'Site' }],
      ['choose_codex_package', {}],
      ['download_codex', {}],
      ['install_codex', { path: missingPackage }],
      ['install_codex', {}],
      ['list_models', { group: 'default' }],
      ['market', {}],
      ['topup_info', {}],
    ], { VORN_DIALOG_ANSWER: missingPackage });
    const results = lines.filter((l) => l.command);
    const err = (code, message) => ({ error: { code, message } });
    const expected = [
      ['login', { ok: { kind: 'ok' } }],
      ['list_groups', err('server', '网站返回的分组格式和预期不一致。')],
      ['market', err('server', '网站暂时出了点问题，请稍后重试。')],
      ['topup_quote', err('invalid_input', '最少要充 1。')],
      ['topup_pay', err('invalid_input', '请选择一种支付方式。')],
      ['topup_pay', err('invalid_input', '微信最少要充 10。')],
      ['open_page', err('invalid_input', '不支持打开这个页面。')],
      ['choose_codex_package', err('not_found', '找不到这个安装包，它可能被移走了。')],
      ['download_codex', err('not_found', '现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。')],
      ['install_codex', err('sandbox_guard', '沙盒模式不会真的往这台电脑上安装 Codex。')],
      ['install_codex', null],  // refused before the body: no event, no log line
      ['list_models', err('unauthorized', '登录已失效，请重新登录。')],
      ['market', err('need_login', '请先登录。')],
      ['topup_info', err('need_login', '请先登录。')],
    ];
    assert.equal(results.length, expected.length, JSON.stringify(results));
    expected.forEach(([name, answer], i) => {
      assert.equal(results[i].command, name);
      if (answer) assert.deepEqual(results[i], { command: name, ...answer }, name);
      else assert.match(results[i].rejected, /install_codex/);
    });
    // Only the failures of topup_pay, download_codex and install_codex are logged, once each, in order.
    const failures = log.split('\n').filter((l) => l.includes(' 失败 [')).map((l) => l.replace(/^\d+ \d\d:\d\d:\d\dZ /, ''));
    assert.deepEqual(failures, [
      '充值下单 失败 [invalid_input] 请选择一种支付方式。',
      '充值下单 失败 [invalid_input] 微信最少要充 10。',
      '下载 Codex 安装包 失败 [not_found] 现在没有可以在线下载的安装包。请用网盘下载，或者手动选择安装包。',
      '安装 Codex 失败 [sandbox_guard] 沙盒模式不会真的往这台电脑上安装 Codex。',
    ]);
    // install_codex's failure still brings a fresh state; the rejected call sends nothing.
    const installAt = lines.findIndex((l) => l.command === 'install_codex');
    assert.equal(lines[installAt - 1].event, 'state-changed');
    assert.equal(lines[installAt + 1].command, 'install_codex');
  } finally {
    web.stop();
  }
});

test('Claude Code, official setup, launch and status commands through the runner on a fresh sandbox', async () => {
  const web = await startFakeWeb({ routes: [] });
  try {
    // No status page address: the status command has nothing to read and reaches nothing outside.
    const { lines, log } = await commands(web.origin, [
      ['claude_setup', { group: 'default', model: 'claude-sonnet-4-5' }],
      ['claude_models', { group: 'default' }],
      ['claude_status', '{}'],
      ['claude_remove', '{}'],
      ['switch_official', '{}'],
      ['launch_codex', { restart: true }],
      ['service_status', { force: false }],
      ['claude_setup', { group: 'default' }],
    ], { VORN_STATUS_URL: '' });
    const results = lines.filter((l) => l.command);
    const needLogin = { code: 'need_login', message: '请先登录。' };
    assert.deepEqual(results[0], { command: 'claude_setup', error: needLogin });
    assert.deepEqual(results[1], { command: 'claude_models', error: needLogin });
    assert.deepEqual(Object.keys(results[2].ok), [
      'cliPath', 'managed', 'invalid', 'otherUrl', 'group', 'model', 'keyHint', 'configPath', 'appliedAt', 'backupDir', 'otherAccount',
    ]);
    assert.equal(results[2].ok.managed, false);
    assert.match(results[2].ok.configPath, /claude-home[\\/]settings\.json$/);
    assert.deepEqual(results[3], { command: 'claude_remove', ok: false });
    assert.deepEqual(results[4], { command: 'switch_official', ok: { backupDir: null } });
    assert.deepEqual(results[5], {
      command: 'launch_codex', error: { code: 'not_found', message: '没有找到 Codex 桌面版，请先安装或手动选择它的位置。' },
    });
    assert.deepEqual(results[6], { command: 'service_status', error: { code: 'unsupported', message: '这个版本没有接入服务状态。' } });
    assert.equal(typeof results[7].rejected, 'string');
    // Both Codex commands tell the window their state, whatever they answered.
    const events = lines.filter((l) => l.event).map((l) => l.event);
    assert.deepEqual(events, ['state-changed', 'state-changed']);
    // Only the failed start is logged; a missing login or status page is not a failure worth a line.
    const logged = log.trim().split('\n');
    assert.equal(logged.length, 1, log);
    assert.match(logged[0], / 重启 Codex 失败 \[not_found\] 没有找到 Codex 桌面版，请先安装或手动选择它的位置。$/);
  } finally {
    web.stop();
  }
});
