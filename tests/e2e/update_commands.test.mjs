// The self-update commands through the command runner (tools/vorn-command),
// which reaches the same command table as the window: a release host on
// 127.0.0.1 serves a manifest and a package signed at test time with the
// minisign tool; the program file an update replaces lies in the runner's
// sandbox.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { makeKeys, publicKey, sign, startReleaseHost, updateManifest } from './release_support.mjs';
import { buildDir } from './support.mjs';

const run = promisify(execFile);

const PACKAGE = '#!/bin/sh\necho new\n' + '#'.repeat(300_000) + '\n';
const NO_UPDATER = { code: 'unsupported', message: '这个版本没有接入自动更新。' };
const CHECK_FAILED = { code: 'network', message: '暂时检查不了更新，请稍后再试。' };
const NOTHING_PENDING = { code: 'not_found', message: '没有待安装的更新，请先检查更新。' };
const DOWNLOAD_FAILED = { code: 'network', message: '下载更新没有成功，请检查网络后再试。' };
const BAD_SIGNATURE = { code: 'invalid_input', message: '更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。' };

let keys;
let host;
let pubkey;
let files;
let releases;

// Signs a fresh copy of the package with the trusted comment.
function signed(comment, keyName = 'key') {
  const file = path.join(keys, `package-${Math.random().toString(16).slice(2)}`);
  fs.writeFileSync(file, PACKAGE);
  return sign(keys, file, comment, keyName);
}

function manifest({ version = '0.8.0', url = `${host}/vorn-0.8.0`, signature = signed('version:0.8.0'), notes = '新版本' } = {}) {
  return updateManifest(version, url, signature, notes);
}

before(async () => {
  keys = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-keys-'));
  makeKeys(keys, ['key', 'stranger']);
  pubkey = publicKey(keys);
  // Each runner gets its own release folder: /<folder>/latest.json and the package.
  releases = await startReleaseHost({ '/vorn-0.8.0': PACKAGE });
  files = releases.files;
  host = releases.origin;
});

after(() => { releases?.close(); if (keys) fs.rmSync(keys, { recursive: true, force: true }); });

// Runs the calls in one runner whose release base is `/<folder>` on the host.
async function runner(folder, calls, { withKey = true } = {}) {
  const sandbox = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-update-'));
  try {
    const args = [host];
    for (const name of calls) args.push(name, '{}');
    const env = { ...process.env, VORN_LAUNCHER_SANDBOX_DIR: sandbox, VORN_RELEASE_BASE_URL: `${host}/${folder}` };
    delete env.VORN_UPDATER_PUBKEY;
    if (withKey) env.VORN_UPDATER_PUBKEY = pubkey;
    const { stdout, code } = await run(path.join(buildDir, 'vorn-command'), args, { env })
      .then((done) => ({ ...done, code: 0 }), (failed) => {
        if (typeof failed.code !== 'number') throw failed;
        return failed;
      });
    const answered = stdout.trim().split('\n').map((l) => JSON.parse(l)).filter((l) => l.command);
    assert.equal(code, answered.every((l) => l.ok !== undefined) ? 0 : 1, 'the exit status says whether every call answered ok');
    const read = (p) => { try { return fs.readFileSync(p, 'utf8'); } catch { return null; } };
    return {
      lines: stdout.trim().split('\n').map((l) => JSON.parse(l)),
      log: read(path.join(sandbox, 'app-home', 'logs', 'launcher.log')) ?? '',
      program: read(path.join(sandbox, 'program', 'vorn')),
    };
  } finally {
    fs.rmSync(sandbox, { recursive: true, force: true });
  }
}

const results = (lines) => lines.filter((l) => l.command);
const logLines = (log) => log.split('\n').filter(Boolean).map((l) => l.replace(/^\d+ \d\d:\d\d:\d\dZ /, ''));

test('check_update: no key, an unreachable manifest, nothing newer and a package address that is not allowed', async () => {
  files['/c/latest.json'] = manifest({ version: '0.0.0-dev' });
  files['/d/latest.json'] = manifest({ url: 'https://example.com/vorn-0.8.0' });
  files['/e/latest.json'] = manifest({ notes: ' \n\t' });
  const cases = [
    { folder: 'c', withKey: false, answer: { error: NO_UPDATER }, log: [] },
    { folder: 'missing', answer: { error: CHECK_FAILED }, log: ['检查更新失败 the manifest request answered with status 404'] },
    { folder: 'c', answer: { ok: null }, log: [] },
    { folder: 'd', answer: { ok: null }, log: ['检查更新：更新包的地址不合规矩，已忽略'] },
    { folder: 'e', answer: { ok: { version: '0.8.0', current: '0.0.0-dev', notes: null } }, log: [] },
  ];
  for (const c of cases) {
    const { lines, log } = await runner(c.folder, ['check_update', 'install_update'], { withKey: c.withKey ?? true });
    const [checked, installed] = results(lines);
    assert.deepEqual(checked, { command: 'check_update', ...c.answer }, c.folder);
    if (c.folder !== 'e') {
      // Nothing was remembered, so there is nothing to install.
      assert.deepEqual(installed, { command: 'install_update', error: NOTHING_PENDING }, c.folder);
      assert.deepEqual(logLines(log), c.log, c.folder);
    }
  }
});

test('install_update: a foreign signature and a missing package are refused and kept for a retry; a signed one installs', async () => {
  files['/s/latest.json'] = manifest({ signature: signed('version:0.8.0', 'stranger') });
  files['/v/latest.json'] = manifest({ signature: signed('version:0.9.0') });
  files['/m/latest.json'] = manifest({ url: `${host}/m/gone` });
  for (const folder of ['s', 'v']) {
    const { lines, log, program } = await runner(folder, ['check_update', 'install_update', 'install_update']);
    const [checked, first, retry] = results(lines);
    assert.deepEqual(checked.ok, { version: '0.8.0', current: '0.0.0-dev', notes: '新版本' });
    assert.deepEqual(first.error, BAD_SIGNATURE, folder);
    assert.deepEqual(retry.error, BAD_SIGNATURE, folder);
    const written = logLines(log);
    assert.equal(written.length, 2, log);
    assert.ok(written.every((l) => l.startsWith('安装更新失败 ')), log);
    assert.equal(program, null);
  }
  {
    const { lines, log } = await runner('m', ['check_update', 'install_update']);
    assert.deepEqual(results(lines)[1].error, DOWNLOAD_FAILED);
    assert.deepEqual(logLines(log), ['安装更新失败 the package request answered with status 404']);
  }

  files['/g/latest.json'] = manifest({ url: `${host}/g/vorn-0.8.0` });
  files['/g/vorn-0.8.0'] = PACKAGE;
  const { lines, log, program } = await runner('g', ['check_update', 'install_update']);
  assert.deepEqual(results(lines)[1], { command: 'install_update', ok: null });
  const progress = lines.filter((l) => l.event === 'update-progress').map((l) => l.payload);
  assert.ok(progress.length >= 2, JSON.stringify(progress));
  assert.deepEqual(progress[0].phase, 'downloading');
  assert.equal(progress[0].total, Buffer.byteLength(PACKAGE));
  assert.deepEqual(progress.at(-1), { phase: 'installing', received: 0, total: null });
  assert.ok(lines.some((l) => l.event === 'restart'), JSON.stringify(lines));
  assert.equal(program, PACKAGE);
  assert.deepEqual(logLines(log), ['已更新到 0.8.0，重新打开']);
});
