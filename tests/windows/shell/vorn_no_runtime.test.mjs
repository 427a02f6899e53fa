// The real vorn.exe under Wine with Microsoft's own WebView2 loader beside it
// and no runtime installed (as on a Windows machine without one): it tells the
// user in a message box what is missing and how to get it, leaves no window,
// and ends with 1. A loader anywhere but beside the program is never used.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { makeTemp, sandboxEnv, shotsDir, startWineDesktop, winDir, winPath } from './wine_support.mjs';

const root = path.resolve(import.meta.dirname, '../../..');
const vornExe = path.join(winDir, 'vorn.exe');
const fakeLoader = path.join(winDir, 'fake_webview2', 'WebView2Loader.dll');

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

// Starts `exe`, waits for its box, checks that no main window is left while
// the box is up, answers it and returns the box's text and the exit.
async function failedStart(exe, temp, shot, extra = {}) {
  const vorn = desktop.start(exe, sandboxEnv(temp, extra));
  try {
    const first = await vorn.next((l) => l.kind === 'fatal' || l.kind === 'window');
    assert.equal(first.kind, 'fatal', 'the box comes instead of the window');
    vorn.send({ op: 'window' });
    assert.equal((await vorn.next((l) => l.kind === 'window')).exists, false, 'no main window behind the box');
    desktop.screenshot(path.join(shotsDir, shot));
    vorn.send({ op: 'dialog', response: 'ok' });
    const exit = await vorn.exited;
    return { message: first.message, exit, lines: vorn.lines };
  } finally {
    await vorn.stop();
  }
}

describe('vorn.exe without a WebView2 runtime', () => {
  test('the build puts Microsoft\'s loader beside vorn.exe and the SDK\'s licence with it', () => {
    const vendored = path.join(root, 'third_party', 'webview2');
    assert.ok(fs.readFileSync(path.join(winDir, 'WebView2Loader.dll'))
      .equals(fs.readFileSync(path.join(vendored, 'WebView2Loader.dll'))));
    assert.ok(fs.readFileSync(path.join(winDir, 'licenses', 'WebView2-LICENSE.txt'))
      .equals(fs.readFileSync(path.join(vendored, 'LICENSE.txt'))));
  });

  test('with the real loader: a box in Chinese says what is missing and how to get it, no window stays, exit code 1', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-no-runtime');
    try {
      const started = Date.now();
      const { message, exit, lines } = await failedStart(vornExe, temp, 'vorn-exe-no-runtime.png');
      assert.match(message, /^Microsoft Edge WebView2 运行时缺失或无法启动/);
      assert.match(message, /常青版.*Evergreen.*WebView2 运行时/);
      assert.match(message, /https:\/\/developer\.microsoft\.com\/microsoft-edge\/webview2\//);
      // The loader's own answer when no runtime is installed.
      assert.match(message, /0x80070002$/);
      assert.deepEqual(exit, { code: 1, signal: null });
      assert.equal(lines.filter((l) => l.kind === 'window').length, 0, 'the main window was never shown');
      assert.equal(desktop.windows('^Vorn$').length, 0, 'no window left');
      // The runtime's profile would live in the application home.
      assert.ok(fs.existsSync(path.join(temp.root, 'sandbox', 'app-home', 'webview2')));
      assert.ok(Date.now() - started < 60_000);
    } finally {
      temp.cleanup();
    }
  });

  test('a program without its loader does not take one from the search path: the same box', { timeout: 120_000 }, async () => {
    // The fake runtime's loader (tests/windows/shell/run builds it) would start if it were taken.
    assert.ok(fs.existsSync(fakeLoader), `${fakeLoader} is built`);
    const temp = makeTemp('vorn-no-loader');
    try {
      const program = path.join(temp.root, 'program');
      const onPath = path.join(temp.root, 'on-path');
      fs.mkdirSync(program);
      fs.mkdirSync(onPath);
      fs.copyFileSync(vornExe, path.join(program, 'vorn.exe'));
      // A loader that would start (the fake) where a search would find it.
      fs.copyFileSync(fakeLoader, path.join(onPath, 'WebView2Loader.dll'));
      const { message, exit } = await failedStart(path.join(program, 'vorn.exe'), temp, 'vorn-exe-no-loader.png',
        { WINEPATH: winPath(onPath) });
      assert.match(message, /^Microsoft Edge WebView2 运行时缺失或无法启动/);
      // "The specified module could not be found."
      assert.match(message, /0x8007007E$/);
      assert.deepEqual(exit, { code: 1, signal: null });
      assert.equal(desktop.windows('^Vorn$').length, 0, 'no window left');
    } finally {
      temp.cleanup();
    }
  });
});
