// Self-update of the real program: a release host on 127.0.0.1 serves a
// manifest and a package signed at test time with the minisign tool; the
// program checks, downloads with progress, verifies, replaces its own file and
// starts the new one.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  NEW_PROGRAM, makeKeys, programCopy, publicKey, sign, startReleaseHost, updateManifest,
} from './release_support.mjs';
import { makeHome, program, programEnv, startDesktop, startProgram } from './window_support.mjs';

let desktop;
before(async () => { desktop = await startDesktop(); });
after(async () => { await desktop?.close(); });

test('a signed release installs, reports progress and restarts; a bad signature is refused', { timeout: 120_000 }, async () => {
  const home = makeHome();
  const keys = path.join(home.root, 'keys');
  makeKeys(keys, ['key', 'stranger']);
  const pkg = path.join(keys, 'vorn-0.8.0');
  fs.writeFileSync(pkg, NEW_PROGRAM);
  const good = sign(keys, pkg, 'timestamp:1\tversion:0.8.0');
  const stranger = sign(keys, pkg, 'version:0.8.0', 'stranger');
  const host = await startReleaseHost({ '/vorn-0.8.0': NEW_PROGRAM });
  const manifest = (signature) => updateManifest('0.8.0', `${host.origin}/vorn-0.8.0`, signature);

  // A copy of the program that the update may replace.
  const copy = programCopy(program, path.join(home.root, 'bin'));

  const env = programEnv(desktop, home, { extra: {
    VORN_RELEASE_BASE_URL: host.origin,
    VORN_UPDATER_PUBKEY: publicKey(keys),
  } });
  const vorn = startProgram(env, copy);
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
    // The download waits half-way until the page has shown its progress.
    const finishDownload = host.hold('/vorn-0.8.0');
    vorn.send({ op: 'eval', js: `window.__VORN_IPC__.invoke('install_update'); 0` });
    const first = JSON.parse((await vorn.next((l) => l.kind === 'page' && l.data.startsWith('{"progress"'))).data);
    finishDownload();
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
