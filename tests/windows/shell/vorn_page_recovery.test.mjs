// The real vorn.exe under Wine against the fake WebView2 runtime, when the
// page gets into trouble: a hung renderer is waited for, a renderer that ends
// is loaded again, a browser process that ends gets a new environment, a page
// that keeps failing is replaced by a text in the window while the program,
// its tray and its commands stay; a start that never gets a page ends in the
// box, a window closed during start-up ends quietly, the window shows only
// once its page is there, and a reply never reaches a document that did not ask.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { once } from 'node:events';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { codexConfigOnBridge } from '../../e2e/window_support.mjs';
import {
  makeTemp, sandboxEnv, shotsDir, startFakeRuntime, startWineDesktop, vornWithFakeRuntime,
} from './wine_support.mjs';

const app = 'https://vorn.invalid';

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

// The program beside the fake runtime; `extra` adds to its environment.
async function startVorn(temp, extra = {}) {
  const fake = await startFakeRuntime();
  const started = Date.now();
  const vorn = desktop.start(vornWithFakeRuntime(temp),
    sandboxEnv(temp, { ...fake.env(path.join(temp.root, 'fake-webview2.jsonl')), ...extra }));
  return { fake, vorn, started };
}

// The first start's lines, taken so that later waits see only what follows:
// environment, controller, navigation, document, the page and its completion.
// Returns when, after the start, the first document existed and the window showed.
async function firstLoad({ fake, vorn, started }) {
  await fake.next((l) => l.event === 'EnvironmentCreated');
  await fake.next((l) => l.event === 'ControllerCreated');
  await fake.next((l) => l.call === 'WebView.Navigate');
  const document = await fake.next((l) => l.event === 'DocumentCreated');
  const documentAt = Date.now() - started;
  await fake.next((l) => l.event === 'PageLoaded');
  const completed = await fake.next((l) => l.event === 'NavigationCompleted');
  await vorn.next((l) => l.kind === 'window');
  const shownAt = Date.now() - started;
  assert.deepEqual([document.parentVisible, completed.success, completed.parentVisible], [false, true, false]);
  return { documentAt, shownAt };
}

async function stop({ fake, vorn }, temp) {
  await vorn.stop();
  fake.close();
  temp.cleanup();
}

function pageToken(fake) {
  const script = fake.records.findLast((l) => l.call === 'WebView.AddScriptToExecuteOnDocumentCreated').script;
  const [, token] = script.match(/token\W{1,6}([A-Za-z0-9_-]{16,})/) ?? [];
  assert.ok(token, 'the start-up script carries the token');
  return token;
}

const posted = (l) => l.call === 'WebView.PostWebMessageAsJson';
const replyTo = (id) => (l) => posted(l) && l.message.kind === 'reply' && l.message.id === id;
const count = (fake, pred) => fake.records.filter(pred).length;
const calls = (fake, name) => count(fake, (l) => l.call === name);

// The page answers: a call posted now gets its reply.
async function answers(fake, id) {
  await fake.step({ op: 'message', text: JSON.stringify({ token: pageToken(fake), kind: 'invoke', id, command: 'get_state', args: {} }), source: `${app}/index.html` });
  const reply = await fake.next(replyTo(id));
  assert.equal(reply.message.reply.ok, true);
  return reply;
}

// Resolves with the line, or rejects after `ms` saying what did not come.
function within(ms, promise, what) {
  let timer;
  return Promise.race([
    promise.finally(() => clearTimeout(timer)),
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: nothing within ${ms} ms`)), ms); }),
  ]);
}

describe('vorn.exe when its page gets into trouble', () => {
  test('a hung renderer is waited for; only one hung past the limit is loaded again, and the program stays', { timeout: 180_000 }, async () => {
    const temp = makeTemp('vorn-hang');
    const run = await startVorn(temp, { VORN_WEBVIEW2_HANG_LIMIT_MS: '5000' });
    const { fake, vorn } = run;
    try {
      const start = await firstLoad(run);
      console.log(`figures: first document at ${start.documentAt} ms, window visible at ${start.shownAt} ms after the start`);
      // 12 reports a quarter of a second apart: a hang of under 3 s, the limit 5 s.
      await fake.step({ op: 'process_failed', kind: 'unresponsive', count: 12, every_ms: 250 });
      for (let n = 0; n < 12; n += 1) await vorn.next((l) => l.kind === 'unresponsive');
      await answers(fake, 1);
      assert.equal(calls(fake, 'WebView.Navigate'), 1, 'no reload while the hang is shorter than the limit');
      assert.equal(calls(fake, 'Controller.Close'), 0);
      assert.equal(vorn.lines.filter((l) => l.kind === 'fatal' || l.kind === 'page-broken').length, 0);

      // A hang that lasts: 32 reports over 8 s. The page is loaded again once it has lasted 5 s.
      const hung = Date.now();
      await fake.step({ op: 'process_failed', kind: 'unresponsive', count: 32, every_ms: 250 });
      const reload = await fake.next((l) => l.call === 'WebView.Navigate');
      const reloadAfter = Date.now() - hung;
      await fake.next((l) => l.event === 'ProcessFailed' && l.kind === 'unresponsive' && l.n === 31);
      assert.equal(reload.uri, `${app}/index.html`);
      assert.ok(reloadAfter >= 4500, `reloaded after ${reloadAfter} ms`);
      await fake.seen((l) => l.event === 'NavigationCompleted' && l.success && l.navigationId > 1);
      await answers(fake, 2);
      assert.equal(calls(fake, 'WebView.Navigate'), 2, 'one reload for one long hang');
      vorn.send({ op: 'window' });
      assert.equal((await vorn.next((l) => l.kind === 'window' && 'exists' in l)).visible, true);
      console.log(`figures: 44 unresponsive reports survived; a hang past the 5 s limit reloaded after ${reloadAfter} ms`);
    } finally {
      await stop(run, temp);
    }
  });

  test('renderer exit: reload; browser exit: new environment and controller; the fourth failure in five minutes: the failure in the window, tray and commands stay, "重新加载" brings the page back', { timeout: 240_000 }, async () => {
    const temp = makeTemp('vorn-crash');
    const run = await startVorn(temp);
    const { fake, vorn } = run;
    try {
      await firstLoad(run);
      // Codex on this instance's bridge: the tray icon shows and closing would only hide.
      vorn.send({ op: 'start_bridge' });
      const bridge = await vorn.next((l) => l.kind === 'bridge');
      const codexHome = path.join(temp.root, 'sandbox', 'codex-home');
      fs.mkdirSync(codexHome, { recursive: true });
      fs.writeFileSync(path.join(codexHome, 'config.toml'), codexConfigOnBridge(bridge.address));
      vorn.send({ op: 'sync_tray' });
      assert.equal((await vorn.next((l) => l.kind === 'tray')).visible, true);

      // 1: the renderer ends; the page is loaded again in the same control.
      await fake.step({ op: 'process_failed', kind: 'render' });
      assert.equal((await fake.next((l) => l.call === 'WebView.Navigate')).uri, `${app}/index.html`);
      await fake.next((l) => l.event === 'PageLoaded');
      await answers(fake, 1);
      assert.equal(calls(fake, 'Environment.CreateCoreWebView2Controller'), 1);

      // 2: the browser process ends. Its environment refuses new controllers
      // (as the real one does): a new environment, a new controller, the page again.
      await fake.step({ op: 'process_failed', kind: 'browser' });
      assert.equal((await fake.next((l) => l.event === 'EnvironmentCreated')).n, 2);
      await fake.next((l) => l.event === 'ControllerCreated' && l.hr === 'S_OK');
      await fake.next((l) => l.event === 'PageLoaded');
      await answers(fake, 2);
      assert.equal(count(fake, (l) => l.call === 'Environment.CreateCoreWebView2Controller' && l.closed), 0,
        'no controller asked of the environment whose browser is gone');

      // 3: within the budget still.
      await fake.step({ op: 'process_failed', kind: 'render' });
      await fake.next((l) => l.event === 'PageLoaded');
      await answers(fake, 3);

      // 4: one too many in five minutes. The page stays down; the window says so.
      const fourth = Date.now();
      await fake.step({ op: 'process_failed', kind: 'render' });
      const broken = await vorn.next((l) => l.kind === 'page-broken' && 'message' in l);
      const shownAfter = Date.now() - fourth;
      assert.match(broken.message, /^窗口里的页面接连出错/);
      assert.match(broken.message, /错误代码：0x80004005$/);
      vorn.send({ op: 'window' });
      const window = await vorn.next((l) => l.kind === 'window' && 'exists' in l);
      assert.equal(window.visible, true);
      assert.equal(window.failure, broken.message);
      desktop.screenshot(path.join(shotsDir, 'vorn-exe-page-broken.png'));
      vorn.send({ op: 'tray_state' });
      assert.deepEqual(await vorn.next((l) => l.kind === 'tray_state'), { kind: 'tray_state', exists: true, visible: true });
      // The commands (and the bridge behind them) still run.
      vorn.send({ op: 'invoke', tag: 't1', command: 'get_state', args: {} });
      assert.equal((await vorn.next((l) => l.kind === 'reply' && l.tag === 't1')).reply.ok, true);
      assert.equal(vorn.lines.filter((l) => l.kind === 'fatal').length, 0);
      assert.equal(calls(fake, 'Controller.Close'), 2, 'the browser\'s controller and the last one');

      // The button loads the page again, with a new environment.
      vorn.send({ op: 'reload_button' });
      assert.equal((await vorn.next((l) => l.kind === 'reload_button')).exists, true);
      assert.equal((await fake.next((l) => l.event === 'EnvironmentCreated')).n, 3);
      await fake.next((l) => l.event === 'PageLoaded');
      await answers(fake, 4);
      vorn.send({ op: 'window' });
      const back = await vorn.next((l) => l.kind === 'window' && 'exists' in l);
      assert.equal(back.failure, undefined);
      assert.equal(back.visible, true);
      console.log(`figures: the in-window failure came ${shownAfter} ms after the fourth renderer exit`);
    } finally {
      await stop(run, temp);
    }
  });

  test('the window shows only once the start page has loaded; a failed first load is loaded again', { timeout: 180_000 }, async () => {
    const temp = makeTemp('vorn-first-load');
    // Each navigation starts 1.5 s after it is asked for; the first one fails.
    const run = await startVorn(temp, { VORN_FAKE_WEBVIEW2_LOAD_DELAY_MS: '1500', VORN_FAKE_WEBVIEW2_FAIL: 'first-load' });
    const { fake, vorn, started } = run;
    try {
      await fake.next((l) => l.call === 'WebView.Navigate');
      const firstDocument = await fake.next((l) => l.event === 'DocumentCreated');
      const documentAt = Date.now() - started;
      assert.equal(firstDocument.parentVisible, false, 'no window before the first document exists');
      const failed = await fake.next((l) => l.event === 'NavigationCompleted');
      assert.equal(failed.success, false);
      assert.equal(failed.parentVisible, false);
      // Loaded again; this time it succeeds, and then the window shows.
      await fake.next((l) => l.call === 'WebView.Navigate' && l.uri === `${app}/index.html`);
      const loaded = await fake.next((l) => l.event === 'NavigationCompleted');
      assert.equal(loaded.success, true);
      assert.equal(loaded.parentVisible, false);
      const shown = await vorn.next((l) => l.kind === 'window');
      const shownAt = Date.now() - started;
      assert.equal(shown.visible, true);
      assert.equal(vorn.lines.filter((l) => l.kind === 'fatal').length, 0);
      console.log(`figures: first document at ${documentAt} ms, window visible at ${shownAt} ms (after the second load completed)`);
    } finally {
      await stop(run, temp);
    }
  });

  // A runtime that never answers: the box with the time-out's code, exit 1.
  for (const fail of ['environment-never', 'controller-never']) {
    test(`a creation that never completes (${fail}): the box after the time limit, exit 1`, { timeout: 120_000 }, async () => {
      const temp = makeTemp('vorn-never');
      const run = await startVorn(temp, { VORN_FAKE_WEBVIEW2_FAIL: fail, VORN_WEBVIEW2_CREATION_LIMIT_MS: '3000' });
      const { vorn, started } = run;
      try {
        const box = await within(20_000, vorn.next((l) => l.kind === 'fatal' || l.kind === 'window'), 'the box');
        const boxAt = Date.now() - started;
        assert.equal(box.kind, 'fatal');
        assert.match(box.message, /^Vorn 窗口里的页面无法启动/);
        assert.match(box.message, /错误代码：0x800705B4$/);
        vorn.send({ op: 'window' });
        assert.equal((await vorn.next((l) => l.kind === 'window')).exists, false);
        vorn.send({ op: 'dialog', response: 'ok' });
        assert.deepEqual(await vorn.exited, { code: 1, signal: null });
        console.log(`figures: ${fail}: the box ${boxAt} ms after start (limit 3000 ms)`);
      } finally {
        await stop(run, temp);
      }
    });
  }

  test('the window closed while the environment\'s completion is queued: exit 0, no box, nothing created on the dead window', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-early-close');
    const run = await startVorn(temp, { VORN_FAKE_WEBVIEW2_HOLD: 'until-close' });
    const { fake, vorn } = run;
    try {
      await fake.next((l) => l.event === 'EnvironmentHeld');
      vorn.send({ op: 'close' });
      assert.deepEqual(await within(30_000, vorn.exited, 'the exit'), { code: 0, signal: null });
      assert.equal(vorn.lines.filter((l) => l.kind === 'fatal' || l.kind === 'window').length, 0);
      assert.equal(count(fake, (l) => l.event === 'EnvironmentReleased'), 1, 'the completion came after the window went');
      assert.equal(calls(fake, 'Environment.CreateCoreWebView2Controller'), 0);
    } finally {
      await stop(run, temp);
    }
  });

  test('a reply on its way during a reload is dropped: the new document gets only its own', { timeout: 180_000 }, async () => {
    // The web service answers the sign-in 3 s late.
    const service = http.createServer((req, res) => {
      const answer = () => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify({ success: true, message: '', data: { id: 7, username: 'alice', group: 'default', quota: 1 } }));
      };
      if (req.url.startsWith('/api/user/login')) setTimeout(answer, 3000); else answer();
    });
    service.listen(0, '127.0.0.1');
    await once(service, 'listening');
    const temp = makeTemp('vorn-reply');
    const run = await startVorn(temp, { VORN_ORIGIN: `http://127.0.0.1:${service.address().port}`, VORN_STATUS_URL: '' });
    const { fake, vorn } = run;
    try {
      await firstLoad(run);
      const token = pageToken(fake);
      const message = (doc, id, command, args) => fake.step({ op: 'message', source: `${app}/index.html`,
        text: JSON.stringify({ token, doc, kind: 'invoke', id, command, args }) });
      // The old document's call 1: a sign-in, slow to come back.
      await message('old', 1, 'login', { username: 'alice', password: 'x' });
      await vorn.next((l) => l.kind === 'dispatch' && l.command === 'login');
      // A reload (F5) while it is on its way; the new document's own call 1.
      await fake.step({ op: 'reload' });
      const reloaded = await fake.next((l) => l.event === 'DocumentCreated');
      await fake.next((l) => l.event === 'PageLoaded');
      await message('new', 1, 'get_state', {});
      const own = await fake.next(replyTo(1));
      assert.equal(own.message.doc, 'new');
      assert.equal(own.message.reply.value.sandbox, true, 'the reply is get_state\'s');
      // The sign-in's reply comes back and is dropped, not posted to the new document.
      const dropped = await within(20_000, vorn.next((l) => l.kind === 'reply-dropped'), 'the dropped reply');
      assert.equal(dropped.command, 'login');
      await fake.step({ op: 'ping' });
      const afterReload = fake.records.filter((l) => l.seq > reloaded.seq && replyTo(1)(l));
      assert.deepEqual(afterReload.map((l) => l.message.doc), ['new']);
      const log = fs.readFileSync(path.join(temp.root, 'sandbox', 'app-home', 'logs', 'launcher.log'), 'utf8');
      assert.match(log, /页面已重新加载，丢弃给旧页面的回复（login）/);
    } finally {
      await stop(run, temp);
      service.close();
    }
  });
});
