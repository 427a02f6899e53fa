// Windows programs under Wine on a private Xvfb desktop: one Wine prefix per
// test file (made once, it takes a while), programs started with the same
// line protocol as the GTK window's tests, and the X windows Wine makes for
// them found with xdotool.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, startProgram, waitFor } from '../../e2e/window_support.mjs';

export const wine = '/usr/lib/wine/wine64';
export const wineserver = '/usr/lib/wine/wineserver';
// The Windows programs (scripts/build-windows puts them there).
export const winDir = process.env.VORN_WINDOWS_BUILD_DIR ?? path.resolve(import.meta.dirname, '../../../build-windows');
export const shotsDir = path.join(winDir, 'screenshots');

// A Unix path as the Windows programs see it (Wine maps Z: to the root).
export function winPath(unixPath) {
  return `Z:${unixPath.replaceAll('/', '\\')}`;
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
