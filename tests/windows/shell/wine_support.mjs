// Windows programs under Wine on a private Xvfb desktop: one Wine prefix per
// test file (made once, it takes a while), programs started with the same
// line protocol as the GTK window's tests, and the X windows Wine makes for
// them found with xdotool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { startDesktop, startProgram, waitFor } from '../../e2e/window_support.mjs';

export const wine = '/usr/lib/wine/wine64';
export const wineserver = '/usr/lib/wine/wineserver';
// The Windows programs (scripts/build-windows puts them there).
export const winDir = process.env.VORN_WINDOWS_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../../build-windows');
export const shotsDir = path.join(winDir, 'screenshots');
// The fake WebView2 runtime (tests/windows/fake_webview2, built by run).
export const fakeWebView2Dir = path.join(winDir, 'fake_webview2');

// A Unix path as the Windows programs see it (Wine maps Z: to the root).
export function winPath(unixPath) {
  return `Z:${unixPath.replaceAll('/', '\\')}`;
}

// Sandbox mode with the test channel for the real program, its folders under
// `temp` (a makeTemp folder); `extra` adds to the environment or overrides it.
export function sandboxEnv(temp, extra = {}) {
  return {
    VORN_LAUNCHER_SANDBOX: '1',
    VORN_LAUNCHER_SANDBOX_DIR: winPath(path.join(temp.root, 'sandbox')),
    VORN_TEST_HOOKS: '1',
    ...extra,
  };
}

export async function startWineDesktop() {
  const desktop = await startDesktop();
  const prefix = fs.mkdtempSync(path.join(os.tmpdir(), 'vorn-wine-'));
  const base = {
    PATH: process.env.PATH,
    HOME: prefix,
    DISPLAY: desktop.display,
    WINEPREFIX: prefix,
    WINEDEBUG: '-all',
    // No prompts to install Mono or Gecko.
    WINEDLLOVERRIDES: 'mscoree,mshtml=',
    LANG: 'C.UTF-8',
  };
  // The prefix is made once here, not by the first test's program.
  // One Wine server for the whole file: left to itself it shuts down a moment
  // after the last program ends, and a program started in that moment (the
  // next test's) is lost with it.
  await once(spawn(wineserver, ['-p'], { env: base, stdio: 'ignore' }), 'exit');
  const boot = spawn(wine, ['wineboot', '-i'], { env: base, stdio: 'ignore' });
  await once(boot, 'exit');
  // Wine's own interface font has no Chinese: link it to the system's CJK font.
  const link = spawn(wine, ['reg', 'add', 'HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink',
    '/v', 'Tahoma', '/t', 'REG_MULTI_SZ', '/d', 'NotoSansCJK-Regular.ttc,Noto Sans CJK SC', '/f'], { env: base, stdio: 'ignore' });
  await once(link, 'exit');
  return {
    display: desktop.display,
    prefix,
    env(extra = {}) { return { ...base, ...extra }; },
    start(exe, extra = {}) { return startProgram({ ...base, ...extra }, wine, [exe]); },
    // Windows of the desktop whose name matches (visible ones only).
    windows(name) { return xdotool(desktop.display, ['search', '--onlyvisible', '--name', name]); },
    geometry(id) {
      const text = execFileSync('xdotool', ['getwindowgeometry', '--shell', id], {
        env: { ...process.env, DISPLAY: desktop.display },
      }).toString();
      return Object.fromEntries(text.trim().split('\n').map((l) => l.split('=')).map(([k, v]) => [k, Number(v)]));
    },
    xdotool(args) { return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: desktop.display } }); },
    screenshot(file, window = 'root') {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      execFileSync('/usr/bin/import', ['-window', window, file], { env: { ...process.env, DISPLAY: desktop.display } });
    },
    click(x, y, button) {
      this.xdotool(['mousemove', String(x), String(y), 'click', String(button)]);
    },
    // The point of our icon in the tray's own window (Wine shows one when no
    // panel hosts the icons): the first icon in it.
    trayIconPoint() {
      const [tray] = this.windows('^Wine System Tray$');
      assert.ok(tray, 'Wine shows its tray window');
      const g = this.geometry(tray);
      return [g.X + 10, g.Y + 10];
    },
    // Opens the tray icon's menu with the right button, saves a screenshot
    // of it as `shot` and clicks one of its items ("first" or "last").
    async clickTrayMenu(program, item, shot) {
      const before = new Set(this.windows(''));
      this.click(...this.trayIconPoint(), 3);
      await program.next((l) => l.kind === 'menu');
      let menu;
      await waitFor(() => {
        menu = this.windows('').filter((w) => !before.has(w)).map((w) => this.geometry(w))
          .find((g) => g.WIDTH > 40 && g.HEIGHT > 30 && g.HEIGHT < 120);
        return menu !== undefined;
      });
      this.screenshot(shot);
      const y = item === 'first' ? menu.Y + 10 : menu.Y + menu.HEIGHT - 10;
      this.click(menu.X + menu.WIDTH / 2, y, 1);
    },
    async close() {
      await once(spawn(wineserver, ['-k'], { env: base, stdio: 'ignore' }), 'exit');
      await desktop.close();
      fs.rmSync(prefix, { recursive: true, force: true });
    },
  };
}

function xdotool(display, args) {
  try {
    return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } })
      .toString().trim().split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

export function makeTemp(name) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), `vorn-${name}-`));
  return { root, cleanup: () => fs.rmSync(root, { recursive: true, force: true }) };
}

export function readText(file) {
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
}

export { waitFor };

// A copy of the real vorn.exe in its own folder with the fake WebView2 runtime
// beside it, where the program loads its WebView2Loader.dll from. Returns the
// program's path; the folder goes with `temp`.
export function vornWithFakeRuntime(temp) {
  const dir = path.join(temp.root, 'program');
  fs.mkdirSync(dir, { recursive: true });
  fs.copyFileSync(path.join(winDir, 'vorn.exe'), path.join(dir, 'vorn.exe'));
  fs.copyFileSync(path.join(fakeWebView2Dir, 'WebView2Loader.dll'), path.join(dir, 'WebView2Loader.dll'));
  return path.join(dir, 'vorn.exe');
}

// The test's end of the fake runtime's control socket. The fake connects when
// the program creates its environment, sends every line of its record (calls,
// events, step outcomes) and runs the steps sent to it. `env(log)` is what the
// program needs to find it; `next(pred)` resolves with the first record line
// matching pred not consumed yet, `seen(pred)` with any; `records` keeps every line.
export async function startFakeRuntime() {
  const server = net.createServer();
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const records = [];
  const pending = [];
  const waiters = [];
  let socket;
  let ended = false;
  const settle = () => {
    for (const w of [...waiters]) {
      const index = (w.all ? records : pending).findIndex(w.pred);
      if (index >= 0 && w.all) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(records[index]);
        continue;
      }
      if (index >= 0) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(pending.splice(index, 1)[0]);
      } else if (ended) {
        waiters.splice(waiters.indexOf(w), 1);
        w.reject(new Error('the fake runtime closed its control before the awaited line'));
      }
    }
  };
  server.on('connection', (conn) => {
    socket = conn;
    readline.createInterface({ input: conn }).on('line', (text) => {
      const line = JSON.parse(text);
      records.push(line);
      pending.push(line);
      settle();
    });
    conn.on('close', () => { ended = true; settle(); });
  });
  return {
    records,
    env(log) {
      return { VORN_FAKE_WEBVIEW2_CONTROL: String(server.address().port), VORN_FAKE_WEBVIEW2_LOG: winPath(log) };
    },
    next(pred) {
      return new Promise((resolve, reject) => {
        waiters.push({ pred, resolve, reject });
        settle();
      });
    },
    // The first record line matching pred, consumed or not.
    seen(pred) {
      return new Promise((resolve, reject) => {
        waiters.push({ pred, resolve, reject, all: true });
        settle();
      });
    },
    // Runs one step in the fake's page; resolves with its recorded outcome.
    async step(step) {
      const id = Math.random().toString(36).slice(2);
      socket.write(`${JSON.stringify({ ...step, id })}\n`);
      return this.next((l) => l.step === step.op && l.id === id);
    },
    close() {
      socket?.destroy();
      server.close();
    },
  };
}
