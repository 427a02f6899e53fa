// The real window under Xvfb with a private session bus: the embedded front
// end, the command channel both ways, closing to the background, the tray's
// quit, single-instance hand-over and a failed start.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  codexConfigOnBridge, makeHome, programEnv, screenshot, shotsDir as shots, startDesktop, startProgram, untilText, waitFor,
  windowIds,
} from './window_support.mjs';

const repo = path.resolve(import.meta.dirname, '../..');

let desktop;
before(async () => {
  desktop = await startDesktop();
  fs.mkdirSync(shots, { recursive: true });
});
after(async () => { await desktop?.close(); });

function logText(home) {
  const file = path.join(home.root, 'sandbox');
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.existsSync(dir) ? fs.readdirSync(dir, { withFileTypes: true }) : []) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name === 'launcher.log') found.push(fs.readFileSync(full, 'utf8'));
    }
  };
  walk(file);
  walk(path.join(home.root, 'data'));
  return found.join('');
}

async function startWindow(home, extra = {}) {
  const vorn = startProgram(programEnv(desktop, home, { extra }));
  await vorn.next((l) => l.kind === 'loaded' && l.uri === 'vorn://app/index.html');
  return vorn;
}

describe('main window', () => {
  test('shows the login screen; commands and events flow both ways', { timeout: 120_000 }, async () => {
    const home = makeHome();
    const vorn = await startWindow(home);
    try {
      assert.deepEqual(await vorn.page(`return typeof window.__VORN_IPC__.invoke`), { ok: true, value: 'function' });
      const state = await vorn.page(`return await window.__VORN_IPC__.invoke('get_state')`);
      assert.equal(state.ok, true);
      assert.equal(state.value.loggedIn, false);
      assert.equal(state.value.version, '0.7.0');
      assert.equal(state.value.sandbox, true);
      await vorn.next((l) => l.kind === 'dispatch' && l.command === 'get_state');

      // A name that is no command is refused by the channel with a plain text.
      const unknown = await vorn.page(`return await window.__VORN_IPC__.invoke('no_such_command', {})`);
      assert.equal(unknown.ok, false);
      assert.equal(typeof unknown.error, 'string');

      // Events reach listeners of the page; an unlistened handler gets nothing more.
      vorn.send({ op: 'eval', js: `window.__got = []; window.__VORN_IPC__.listen('state-changed', (p) => {
        window.__got.push(p); window.webkit.messageHandlers.vornTest.postMessage(JSON.stringify({ event: p }));
      }); 0` });
      await vorn.next((l) => l.kind === 'eval');
      vorn.send({ op: 'emit', event: 'state-changed', payload: { loggedIn: false, marker: '状态' } });
      // The program sends its own state-changed events too (after its first account sync).
      const event = await vorn.next((l) => l.kind === 'page' && l.data.startsWith('{"event"') && l.data.includes('marker'));
      assert.deepEqual(JSON.parse(event.data).event, { loggedIn: false, marker: '状态' });

      // The policy is a real header: the page may open no connection of its own.
      const fetched = await vorn.page(`try { await fetch('http://127.0.0.1:9/'); return 'fetched'; }
        catch (e) { return 'refused'; }`);
      assert.deepEqual(fetched, { ok: true, value: 'refused' });

      await untilText(vorn, /登录 Vorn 账号/);
      const [id] = windowIds(desktop.display);
      assert.ok(id, 'the window "Vorn" is on the display');
      // The program's own icon, in every size a desktop may ask for.
      const icon = execFileSync('xprop', ['-id', id, '-len', '100000000', '-notype', '_NET_WM_ICON'], {
        env: { ...process.env, DISPLAY: desktop.display }, maxBuffer: 64 * 1024 * 1024,
      }).toString();
      assert.deepEqual([...icon.matchAll(/Icon \((\d+) x \d+\)/g)].map((m) => Number(m[1])),
        [16, 22, 24, 32, 48, 64, 128, 256]);
      const windowShot = path.join(shots, 'window-login-x11.png');
      screenshot(desktop.display, id, windowShot);
      assert.equal(execFileSync('/usr/bin/identify', ['-format', '%w %h', windowShot]).toString(), '960 640');
      // The page's own rendering (the X capture may predate the first frame).
      const file = path.join(shots, 'window-login.png');
      vorn.send({ op: 'snapshot', path: file });
      assert.equal((await vorn.next((l) => l.kind === 'snapshot')).ok, true);
      await comparePreview(file);
    } finally {
      await vorn.stop();
      home.cleanup();
    }
  });

  test('a page of another origin in the same view can invoke nothing', { timeout: 120_000 }, async () => {
    const home = makeHome();
    const foreign = http.createServer((req, res) => {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<!doctype html><title>other</title><p>other origin</p>');
    });
    foreign.listen(0, '127.0.0.1');
    await once(foreign, 'listening');
    const vorn = await startWindow(home);
    try {
      const uri = `http://127.0.0.1:${foreign.address().port}/`;
      vorn.send({ op: 'load', uri });
      await vorn.next((l) => l.kind === 'loaded' && l.uri === uri);
      const dispatchedBefore = vorn.lines.filter((l) => l.kind === 'dispatch').length;

      assert.deepEqual(await vorn.page(`return typeof window.__VORN_IPC__`), { ok: true, value: 'undefined' });
      const direct = await vorn.page(`return await window.webkit.messageHandlers.vornIpc.postMessage(
        JSON.stringify({ token: 'guess', kind: 'invoke', command: 'get_state', args: {} }))`);
      assert.equal(direct.ok, false);
      const noToken = await vorn.page(`return await window.webkit.messageHandlers.vornIpc.postMessage(
        JSON.stringify({ kind: 'invoke', command: 'logout', args: {} }))`);
      assert.equal(noToken.ok, false);
      await vorn.next((l) => l.kind === 'refused');
      await vorn.next((l) => l.kind === 'refused');
      assert.equal(vorn.lines.filter((l) => l.kind === 'dispatch').length, dispatchedBefore);
    } finally {
      await vorn.stop();
      foreign.close();
      home.cleanup();
    }
  });

  test('with Codex on the bridge, closing hides the window and the tray brings it back', { timeout: 120_000 }, async () => {
    const home = makeHome();
    const vorn = await startWindow(home);
    try {
      vorn.send({ op: 'start_bridge' });
      const bridge = await vorn.next((l) => l.kind === 'bridge');
      assert.match(bridge.address, /^http:\/\/127\.0\.0\.1:\d+\/v1$/);
      fs.mkdirSync(bridge.codexHome, { recursive: true });
      fs.writeFileSync(path.join(bridge.codexHome, 'config.toml'), codexConfigOnBridge(bridge.address));
      vorn.send({ op: 'sync_tray' });
      const tray = await vorn.next((l) => l.kind === 'tray');
      assert.equal(tray.visible, true);
      // The tray names the program's own icon in a theme of the program's own.
      assert.equal(tray.iconName, 'vorn');
      const trayIcon = fs.readFileSync(path.join(tray.iconThemePath, 'hicolor', '22x22', 'apps', 'vorn.png'));
      assert.deepEqual([trayIcon.readUInt32BE(16), trayIcon.readUInt32BE(20)], [22, 22]);

      vorn.send({ op: 'close' });
      await vorn.next((l) => l.kind === 'hidden');
      vorn.send({ op: 'visible' });
      assert.equal((await vorn.next((l) => l.kind === 'visible')).value, false);
      assert.match(logText(home), /关闭窗口：Codex 正通过本机转换使用，Vorn 留在后台/);
      assert.equal(vorn.child.exitCode, null);

      vorn.send({ op: 'tray', item: 'open' });
      vorn.send({ op: 'visible' });
      assert.equal((await vorn.next((l) => l.kind === 'visible')).value, true);
      assert.match(logText(home), /托盘菜单：重新显示窗口/);

      // Once Codex no longer names the bridge, closing ends the program.
      fs.writeFileSync(path.join(bridge.codexHome, 'config.toml'), 'model = "gpt-5"\n');
      vorn.send({ op: 'sync_tray' });
      assert.equal((await vorn.next((l) => l.kind === 'tray')).visible, false);
      vorn.send({ op: 'close' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      home.cleanup();
    }
  });

  test('quitting from the tray menu asks first and then exits with code 0', { timeout: 120_000 }, async () => {
    const home = makeHome();
    const vorn = await startWindow(home);
    try {
      vorn.send({ op: 'tray', item: 'quit' });
      await vorn.next((l) => l.kind === 'dialog' && l.title === '退出 Vorn');
      vorn.send({ op: 'dialog', response: 'cancel' });
      vorn.send({ op: 'visible' });
      assert.equal((await vorn.next((l) => l.kind === 'visible')).value, true);

      vorn.send({ op: 'tray', item: 'quit' });
      await vorn.next((l) => l.kind === 'dialog');
      vorn.send({ op: 'dialog', response: 'ok' });
      assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    } finally {
      await vorn.stop();
      home.cleanup();
    }
  });

  test('a start whose service cannot open says so and leaves no window', { timeout: 120_000 }, async () => {
    const home = makeHome();
    // A loopback origin passes the override gate but is no usable origin (it has a path).
    const vorn = startProgram(programEnv(desktop, home, { extra: { VORN_ORIGIN: 'http://127.0.0.1:1/api' } }));
    try {
      const { code } = await vorn.exited;
      assert.notEqual(code, 0);
      assert.match(vorn.stderr, /^启动失败: /m);
      assert.equal(vorn.lines.filter((l) => l.kind === 'loaded').length, 0);
      assert.deepEqual(windowIds(desktop.display, '^Vorn$').length, 0);
    } finally {
      home.cleanup();
    }
  });

  test('outside sandbox mode a second start hands over to the running one and ends', { timeout: 120_000 }, async () => {
    const home = makeHome();
    const env = programEnv(desktop, home, { sandbox: false });
    const secondStart = '又打开了一次 Vorn：已有一个在运行，不再开第二个';
    const first = startProgram(env);
    try {
      const before = windowIds(desktop.display).length;
      // The running instance owns its name on the bus once its window exists.
      await waitFor(() => windowIds(desktop.display).length > before);
      // Each start sends its hand-over and ends at once: none may be lost on the way.
      for (let start = 1; start <= 3; start++) {
        const second = startProgram(env);
        assert.deepEqual(await second.exited, { code: 0, signal: null });
        assert.doesNotMatch(second.stderr, /WARNING|CRITICAL/);
        await waitFor(() => logText(home).split(secondStart).length - 1 === start);
      }
      assert.equal(windowIds(desktop.display).length, before + 1, 'no second window');
      assert.equal(first.child.exitCode, null, 'the first instance keeps running');
    } finally {
      await first.stop();
      home.cleanup();
    }
  });
});

// The window's rendering against the preview render of the same screen in
// Chromium: two engines never match pixel for pixel, so the layout must agree
// within a tolerance.
async function comparePreview(windowShot) {
  const require = createRequire(path.join(repo, 'ui', 'package.json'));
  const { chromium } = require('playwright-core');
  const dist = path.join(repo, 'ui', 'dist');
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    const file = path.join(dist, url.pathname === '/' ? 'index.html' : url.pathname);
    if (!file.startsWith(dist) || !fs.existsSync(file)) { res.writeHead(404).end(); return; }
    const type = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
    res.writeHead(200, { 'content-type': type[path.extname(file)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run', '--lang=zh-CN'],
  });
  try {
    const page = await browser.newPage({ viewport: { width: 960, height: 640 }, deviceScaleFactor: 1, locale: 'zh-CN' });
    await page.goto(`http://127.0.0.1:${server.address().port}/?demo=signedout&still=1&update=unsupported&sandbox=1&platform=windows`);
    await page.getByText('登录').first().waitFor();
    const previewShot = path.join(shots, 'window-login-preview.png');
    await page.screenshot({ path: previewShot });
    let metric;
    try {
      metric = execFileSync('/usr/bin/compare', ['-metric', 'RMSE', windowShot, previewShot, 'null:'], { stdio: 'pipe' });
    } catch (e) {
      metric = e.stderr; // compare exits 1 when the images differ at all
    }
    const normalised = Number(/\(([\d.e-]+)\)/.exec(metric.toString())?.[1]);
    assert.ok(normalised < 0.08, `window and preview renders differ too much: ${metric}`);
  } finally {
    await browser.close();
    server.close();
  }
}
