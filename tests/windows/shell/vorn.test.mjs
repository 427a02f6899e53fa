// The real Windows program (vorn.exe) under Wine and Xvfb: its window at the
// configured size, one instance per session outside sandbox mode, hiding on
// close while Codex uses the bridge and coming back from the tray menu, the
// confirmed quit, and self-update starting a verified installer (and nothing
// when the signature is refused). Everything stays on 127.0.0.1 and in
// temporary folders.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeKeys, publicKey, sign, startReleaseHost, updateManifest } from '../../e2e/release_support.mjs';
import { codexConfigOnBridge } from '../../e2e/window_support.mjs';
import {
  makeTemp, readText, sandboxEnv, shotsDir, startWineDesktop, vornWithFakeRuntime, waitFor, winDir, winPath,
} from './wine_support.mjs';

const secondStart = '又打开了一次 Vorn：已有一个在运行，不再开第二个';

// The Windows CMake build's program, copied beside the fake WebView2 runtime:
// without a runtime it would end at start.
let desktop, programDir, vornExe;
before(async () => {
  desktop = await startWineDesktop();
  programDir = makeTemp('vorn-program');
  vornExe = vornWithFakeRuntime(programDir);
});
after(async () => {
  await desktop?.close();
  programDir?.cleanup();
});

const sandboxLog = (temp) => path.join(temp.root, 'sandbox', 'app-home', 'logs', 'launcher.log');

async function startVorn(temp, extra = {}) {
  const vorn = desktop.start(vornExe, sandboxEnv(temp, extra));
  await vorn.next((l) => l.kind === 'window');
  return vorn;
}

async function ask(program, op) {
  program.send({ op });
  return program.next((l) => l.kind === op);
}

// Runs a command as the page would; resolves with its reply envelope.
async function invoke(program, command, args = {}) {
  const tag = Math.random().toString(36).slice(2);
  program.send({ op: 'invoke', tag, command, args });
  return (await program.next((l) => l.kind === 'reply' && l.tag === tag)).reply;
}

describe('vorn.exe under Wine', () => {
  test('starts and shows its window at the configured size', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-exe');
    const vorn = await startVorn(temp);
    try {
      const window = await ask(vorn, 'window');
      assert.equal(window.visible, true);
      assert.deepEqual(window.client, { width: 960, height: 640 });
      const [id] = desktop.windows('^Vorn$');
      assert.deepEqual([desktop.geometry(id).WIDTH, desktop.geometry(id).HEIGHT], [960, 640]);
      desktop.screenshot(path.join(shotsDir, 'vorn-exe-window.png'));
      vorn.send({ op: 'close' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });

  test('outside sandbox mode a second start hands over and ends with 0, three times in a row', { timeout: 180_000 }, async () => {
    const temp = makeTemp('vorn-exe');
    // A normal start: its own folder, the temporary prefix's profile for the
    // rest. Signed out and without a page it makes no requests.
    const env = { VORN_LAUNCHER_HOME: winPath(path.join(temp.root, 'home')) };
    const log = path.join(temp.root, 'home', 'logs', 'launcher.log');
    const first = desktop.start(vornExe, env);
    try {
      // The instance is claimed before the window exists.
      await waitFor(() => desktop.windows('^Vorn$').length === 1);
      for (let start = 1; start <= 3; start++) {
        const second = desktop.start(vornExe, env);
        assert.deepEqual(await second.exited, { code: 0, signal: null });
        // Answered before the second start ends.
        assert.equal(readText(log).split(secondStart).length - 1, start);
      }
      assert.equal(desktop.windows('^Vorn$').length, 1, 'one window remains');
      assert.equal(first.child.exitCode, null, 'the first instance keeps running');
    } finally {
      await first.stop();
      temp.cleanup();
    }
  });

  test('with Codex on the bridge closing hides the window, "打开 Vorn" brings it back and "退出 Vorn" confirmed ends with 0', { timeout: 180_000 }, async () => {
    const temp = makeTemp('vorn-exe');
    const log = sandboxLog(temp);
    const vorn = await startVorn(temp);
    try {
      // Codex's configuration routes through the bridge this instance runs.
      vorn.send({ op: 'start_bridge' });
      const bridge = await vorn.next((l) => l.kind === 'bridge');
      assert.match(bridge.address, /^http:\/\/127\.0\.0\.1:\d+\/v1$/);
      const codexHome = path.join(temp.root, 'sandbox', 'codex-home');
      fs.mkdirSync(codexHome, { recursive: true });
      fs.writeFileSync(path.join(codexHome, 'config.toml'), codexConfigOnBridge(bridge.address));
      vorn.send({ op: 'sync_tray' });
      assert.equal((await vorn.next((l) => l.kind === 'tray')).visible, true);

      vorn.send({ op: 'close' });
      await vorn.next((l) => l.kind === 'hidden');
      assert.equal((await ask(vorn, 'visible')).value, false);
      assert.match(readText(log), /关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台\n/);
      await waitFor(() => desktop.windows('^Vorn$').length === 0);
      desktop.screenshot(path.join(shotsDir, 'vorn-exe-tray.png'));

      // The real icon's real menu: "打开 Vorn" first, "退出 Vorn" last.
      await desktop.clickTrayMenu(vorn, 'first', path.join(shotsDir, 'vorn-exe-tray-menu.png'));
      assert.equal((await vorn.next((l) => l.kind === 'shown')).reason, '托盘菜单');
      await waitFor(() => desktop.windows('^Vorn$').length === 1);
      assert.match(readText(log), /托盘菜单：重新显示窗口\n/);

      await desktop.clickTrayMenu(vorn, 'last', path.join(shotsDir, 'vorn-exe-tray-menu.png'));
      await vorn.next((l) => l.kind === 'dialog' && l.title === '退出 Vorn');
      desktop.screenshot(path.join(shotsDir, 'vorn-exe-quit-dialog.png'));
      vorn.send({ op: 'dialog', response: 'ok' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      temp.cleanup();
    }
  });

  test('a signed update starts its installer and the program ends with 0; a refused signature starts nothing', { timeout: 180_000 }, async () => {
    const temp = makeTemp('vorn-exe');
    const keys = path.join(temp.root, 'keys');
    makeKeys(keys, ['key', 'stranger']);
    // The release's installer: a small program that records it was started.
    const installer = fs.readFileSync(path.join(winDir, 'fixture_installer.exe'));
    const packageFile = path.join(keys, 'Vorn-0.8.0-setup.exe');
    fs.writeFileSync(packageFile, installer);
    const good = sign(keys, packageFile, 'timestamp:1\tversion:0.8.0');
    const stranger = sign(keys, packageFile, 'version:0.8.0', 'stranger');
    const host = await startReleaseHost({ '/Vorn-0.8.0-setup.exe': installer });
    const manifest = (signature) =>
      updateManifest('0.8.0', `${host.origin}/Vorn-0.8.0-setup.exe`, signature, '新版本', 'windows-x86_64');
    const mark = path.join(temp.root, 'installer-started');
    const vorn = await startVorn(temp, {
      VORN_RELEASE_BASE_URL: host.origin,
      VORN_UPDATER_PUBKEY: publicKey(keys),
      VORN_FIXTURE_INSTALLER_MARK: winPath(mark),
    });
    try {
      host.files['/latest.json'] = manifest(stranger);
      assert.deepEqual(await invoke(vorn, 'check_update'),
        { ok: true, value: { version: '0.8.0', current: '0.7.0', notes: '新版本' } });
      assert.deepEqual(await invoke(vorn, 'install_update'), { ok: false, error: {
        code: 'invalid_input', message: '更新包没有通过签名验证，没有安装。现在这个版本可以照常使用。' } });
      assert.equal(fs.existsSync(mark), false, 'no installer was started');
      assert.equal(vorn.child.exitCode, null, 'the program keeps running');

      host.files['/latest.json'] = manifest(good);
      assert.equal((await invoke(vorn, 'check_update')).ok, true);
      // The download waits half-way until its progress has been reported.
      const finishDownload = host.hold('/Vorn-0.8.0-setup.exe');
      vorn.send({ op: 'invoke', tag: 'install', command: 'install_update', args: {} });
      const progress = await vorn.next((l) => l.kind === 'event' && l.event === 'update-progress');
      finishDownload();
      assert.equal(progress.payload.phase, 'downloading');
      assert.equal(progress.payload.total, installer.length);
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
      // The installer runs on its own once started.
      await waitFor(() => readText(mark) !== '');
      assert.match(readText(mark), /^started .*\\install-staging\.noindex\\Vorn-0\.8\.0-setup\.exe\n$/);
    } finally {
      await vorn.stop();
      host.close();
      temp.cleanup();
    }
  });
});
