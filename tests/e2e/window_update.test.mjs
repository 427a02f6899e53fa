// Self-update of the real program: a release host on 127.0.0.1 serves a
// manifest and a package signed at test time with the minisign tool; the
// program checks, downloads with progress, verifies, replaces its own file and
// starts the new one.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { makeHome, program, programEnv, startDesktop, startProgram } from './window_support.mjs';

let desktop;
before(async () => { desktop = await startDesktop(); });
after(async () => { await desktop?.close(); });

// The new "program": reports that it was started, with its arguments, and ends.
const NEW_PROGRAM = '#!/bin/sh\necho \'{"kind":"restarted"}\'\nexit 0\n' + '#'.repeat(200_000) + '\n';

function sign(dir, file, comment, keyName = 'key') {
  execFileSync('minisign', ['-S', '-s', path.join(dir, `${keyName}.sec`), '-m', file, '-t', comment], { stdio: 'ignore' });
  return Buffer.from(fs.readFileSync(`${file}.minisig`)).toString('base64');
}

async function releaseHost(files) {
  const server = http.createServer((req, res) => {
    const body = files[req.url];
    if (body === undefined) { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'application/octet-stream', 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return { origin: `http://127.0.0.1:${server.address().port}`, files, close: () => server.close() };
}

test('a signed release installs, reports progress and restarts; a bad signature is refused', { timeout: 120_000 }, async () => {
  const home = makeHome();
  const keys = path.join(home.root, 'keys');
  fs.mkdirSync(keys);
  for (const name of ['key', 'stranger']) {
    execFileSync('minisign', ['-G', '-W', '-p', path.join(keys, `${name}.pub`), '-s', path.join(keys, `${name}.sec`)], { stdio: 'ignore' });
  }
  const pkg = path.join(keys, 'vorn-0.8.0');
  fs.writeFileSync(pkg, NEW_PROGRAM);
  const good = sign(keys, pkg, 'timestamp:1\tversion:0.8.0');
  const stranger = sign(keys, pkg, 'version:0.8.0', 'stranger');
  const host = await releaseHost({ '/vorn-0.8.0': NEW_PROGRAM });
  const manifest = (signature) => JSON.stringify({
    version: '0.8.0', notes: '新版本', pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'linux-x86_64': { url: `${host.origin}/vorn-0.8.0`, signature } },
  });

  // A copy of the program that the update may replace.
  const bin = path.join(home.root, 'bin');
  fs.mkdirSync(bin);
  const copy = path.join(bin, 'vorn');
  fs.copyFileSync(program, copy);
  fs.chmodSync(copy, 0o755);

  const env = programEnv(desktop, home, { extra: {
    VORN_RELEASE_BASE_URL: host.origin,
    VORN_UPDATER_PUBKEY: Buffer.from(fs.readFileSync(path.join(keys, 'key.pub'))).toString('base64'),
  } });
  const vorn = startProgramAt(copy, env);
  try {
    await vorn.next((l) => l.kind === 'loaded');
    // Signed by another key: refused with the message for the user, program untouched.
    host.files['/latest.json'] = manifest(stranger);
    const checked = await vorn.page(`return await window.__VORN_IPC__.invoke('check_update')`);
    assert.deepEqual(checked, { ok: true, value: { version: '0.8.0', current: '0.7.0', notes: '新版本' } });
    const refused = await vorn.page(`return await window.__VORN_IPC__.invoke('install_update')`);
    assert.deepEqual(refused, { ok: false, error: {
      code: 'invalid_input', message: '更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。' } });
    assert.ok(fs.readFileSync(copy).equals(fs.readFileSync(program)));

    // The genuine signature: progress reaches the page, then the new program runs.
    host.files['/latest.json'] = manifest(good);
    await vorn.page(`await window.__VORN_IPC__.listen('update-progress', (p) =>
      window.webkit.messageHandlers.vornTest.postMessage(JSON.stringify({ progress: p }))); return 0`);
    assert.equal((await vorn.page(`return await window.__VORN_IPC__.invoke('check_update')`)).ok, true);
    vorn.send({ op: 'eval', js: `window.__VORN_IPC__.invoke('install_update'); 0` });
    const first = JSON.parse((await vorn.next((l) => l.kind === 'page' && l.data.startsWith('{"progress"'))).data);
    assert.equal(first.progress.phase, 'downloading');
    assert.equal(first.progress.total, Buffer.byteLength(NEW_PROGRAM));
    await vorn.next((l) => l.kind === 'restarted');
    assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    assert.equal(fs.readFileSync(copy, 'utf8'), NEW_PROGRAM);
  } finally {
    await vorn.stop();
    host.close();
    home.cleanup();
  }
});

function startProgramAt(file, env) {
  return startProgram(env, file);
}
