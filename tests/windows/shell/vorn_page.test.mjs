// The real vorn.exe's page host under Wine, against the fake WebView2 runtime
// (tests/windows/fake_webview2) put beside a copy of the program: the front
// end served from the embedded files with its types and policy, the command
// channel both ways, the navigation policy, the controller following the
// window's size, recovery from a runtime failure, and not one call to the
// control from a thread other than the window's. The fake plays the page:
// it requests what the page names and posts the messages a test asks for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  makeTemp, sandboxEnv, startFakeRuntime, startWineDesktop, vornWithFakeRuntime, waitFor, winPath,
} from './wine_support.mjs';

const app = 'https://vorn.invalid';
const types = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.json': 'application/json',
  '.woff2': 'font/woff2',
};

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

// The program in sandbox mode with its test channel, the fake runtime beside
// it; resolves once the fake has loaded the start page and everything it names.
async function startPage(temp) {
  const fake = await startFakeRuntime();
  const vorn = desktop.start(vornWithFakeRuntime(temp),
    sandboxEnv(temp, fake.env(path.join(temp.root, 'fake-webview2.jsonl'))));
  const loaded = await fake.next((l) => l.event === 'PageLoaded');
  return { fake, vorn, loaded };
}

// The page's secret, as the start-up script hands it to the page's own code.
function pageToken(fake) {
  const script = fake.records.find((l) => l.call === 'WebView.AddScriptToExecuteOnDocumentCreated').script;
  const [, token] = script.match(/token\W{1,6}([A-Za-z0-9_-]{16,})/) ?? [];
  assert.ok(token, 'the start-up script carries the token');
  return token;
}

// Posts a message as the page at `source` would; `body` becomes its JSON text.
function post(fake, body, source = `${app}/index.html`) {
  return fake.step({ op: 'message', text: JSON.stringify(body), source });
}

// What the host posted back to the page.
const posted = (l) => l.call === 'WebView.PostWebMessageAsJson';
const replyTo = (id) => (l) => posted(l) && l.message.kind === 'reply' && l.message.id === id;

async function stop({ fake, vorn }, temp) {
  await vorn.stop();
  fake.close();
  temp.cleanup();
}

// No call ever reached the control from another thread, and nothing was
// posted to a page of another origin.
function assertThreadsAndOrigins(fake) {
  assert.deepEqual(fake.records.filter((l) => l.wrongThread || l.thread !== 'ui').map((l) => l.call ?? l.event), []);
  assert.deepEqual(fake.records.filter((l) => posted(l) && !l.source.startsWith(`${app}/`)), []);
}

describe('vorn.exe with the fake WebView2 runtime', () => {
  test('serves index.html and every file it names with its type and the policy, the script added first', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn, loaded } = run;
    try {
      assert.equal((await vorn.next((l) => l.kind === 'loaded')).uri, `${app}/index.html`);
      assert.equal(loaded.uri, `${app}/index.html`);
      const [created] = fake.records.filter((l) => l.call === 'CreateCoreWebView2EnvironmentWithOptions');
      assert.equal(created.userDataFolder.toLowerCase(),
        winPath(path.join(temp.root, 'sandbox', 'app-home', 'webview2')).toLowerCase());
      assert.deepEqual(fake.records.filter((l) => l.call === 'WebView.AddWebResourceRequestedFilter')
        .map((l) => [l.uri, l.context]), [[`${app}/*`, 'all']]);
      // The start-up script and the handlers were in place before the first navigation.
      const navigate = fake.records.find((l) => l.call === 'WebView.Navigate');
      assert.equal(navigate.uri, `${app}/index.html`);
      assert.ok(navigate.scripts >= 1 && navigate.resourceHandlers >= 1 && navigate.messageHandlers >= 1, JSON.stringify(navigate));
      // The browser's own extras stay off; in a release build also its keys
      // (reload, find, print), autofill and saved passwords.
      for (const setting of ['AreDevToolsEnabled', 'AreDefaultContextMenusEnabled', 'IsStatusBarEnabled',
        'AreBrowserAcceleratorKeysEnabled', 'IsGeneralAutofillEnabled', 'IsPasswordAutosaveEnabled']) {
        assert.equal(fake.records.findLast((l) => l.call === `Settings.put_${setting}`)?.value, false, setting);
      }

      const served = fake.records.filter((l) => l.event === 'WebResourceRequested');
      const paths = served.map((l) => new URL(l.uri).pathname);
      assert.equal(paths[0], '/index.html');
      assert.ok(paths.some((p) => p.endsWith('.js')) && paths.some((p) => p.endsWith('.css')), paths.join(' '));
      for (const file of served) {
        const ext = path.extname(new URL(file.uri).pathname);
        assert.equal(file.status, 200, file.uri);
        assert.equal(file.reason, 'OK', file.uri);
        assert.equal(file.headers['Content-Type'], types[ext], file.uri);
        assert.match(file.headers['Content-Security-Policy'], /^default-src 'self'; script-src 'self'; /, file.uri);
        assert.equal(file.headers['Cache-Control'], 'no-store', file.uri);
        assert.ok(file.size > 0, file.uri);
      }
      // The page's style nonce is fresh and the one its policy names.
      const page = served[0];
      assert.ok(!page.body.includes('__VORN_STYLE_NONCE__'));
      const [, nonce] = page.body.match(/<style nonce="([^"]+)"/);
      assert.ok(page.headers['Content-Security-Policy'].includes(`'nonce-${nonce}'`));
      assert.equal(loaded.requests, served.length);

      // A path that is not embedded: 404.
      await fake.step({ op: 'navigate', uri: `${app}/no-such-page.html`, user: false });
      const missing = await fake.next((l) => l.event === 'WebResourceRequested' && l.uri.endsWith('/no-such-page.html'));
      assert.deepEqual([missing.status, missing.reason], [404, 'Not Found']);
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });

  test('page messages reach the commands and replies, failures and events come back on the window thread', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn } = run;
    try {
      const token = pageToken(fake);
      await post(fake, { token, kind: 'invoke', id: 7, command: 'get_state', args: {} });
      const state = await fake.next(replyTo(7));
      assert.equal(state.message.reply.ok, true);
      assert.equal(state.message.reply.value.sandbox, true);
      assert.equal(state.message.reply.value.loggedIn, false);
      await vorn.next((l) => l.kind === 'dispatch' && l.command === 'get_state');

      // A command's failure comes back as the dispatcher made it.
      await post(fake, { token, kind: 'invoke', id: 8, command: 'login', args: { username: '', password: '' } });
      assert.deepEqual((await fake.next(replyTo(8))).message.reply,
        { ok: false, error: { code: 'invalid_input', message: '请输入账号和密码。' } });
      // A name that is no command is rejected with a plain text.
      await post(fake, { token, kind: 'invoke', id: 9, command: 'no_such_command', args: {} });
      const unknown = (await fake.next(replyTo(9))).message.reply;
      assert.equal(unknown.ok, false);
      assert.equal(typeof unknown.rejected, 'string');

      // A command whose worker sends "state-changed": the event reaches the page.
      await post(fake, { token, kind: 'invoke', id: 10, command: 'clear_codex_app', args: {} });
      const event = await fake.next((l) => posted(l) && l.message.kind === 'event');
      assert.equal(event.message.event, 'state-changed');
      assert.equal(event.message.payload.loggedIn, false);
      assert.equal((await fake.next(replyTo(10))).message.reply.ok, true);

      // The page's token is checked; a page of another origin gets no answer at all.
      await post(fake, { token: 'guess', kind: 'invoke', id: 11, command: 'get_state', args: {} });
      assert.deepEqual((await fake.next(replyTo(11))).message, { kind: 'reply', doc: '', id: 11, failure: 'refused' });
      await post(fake, { token, kind: 'invoke', id: 12, command: 'get_state', args: {} }, 'https://elsewhere.test/');
      await vorn.next((l) => l.kind === 'refused');
      await post(fake, { token, kind: 'invoke', id: 13, command: 'get_state', args: {} });
      await fake.next(replyTo(13));
      assert.equal(fake.records.filter(replyTo(12)).length, 0);
      // A message that is no string is ignored.
      await fake.step({ op: 'message', json: { token, kind: 'invoke', id: 14, command: 'get_state', args: {} } });
      await post(fake, { token, kind: 'invoke', id: 15, command: 'get_state', args: {} });
      await fake.next(replyTo(15));
      assert.equal(fake.records.filter(replyTo(14)).length, 0);
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });

  test('foreign navigations and new windows stay out of the window; a user\'s https link is reported, not opened', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn } = run;
    try {
      const navigation = async (uri, user) => {
        await fake.step({ op: 'navigate', uri, user });
        return (await fake.next((l) => l.event === 'NavigationStarting' && l.uri === uri)).cancelled;
      };
      assert.equal(await navigation('https://elsewhere.test/page', false), true);
      assert.equal(await navigation('http://127.0.0.1:9/', false), true);
      assert.equal(await navigation('https://elsewhere.test/link', true), true);
      assert.equal((await vorn.next((l) => l.kind === 'open')).uri, 'https://elsewhere.test/link');

      const popup = await fake.step({ op: 'new_window', uri: 'https://elsewhere.test/popup', user: false });
      assert.deepEqual([popup.handled, popup.opened], [true, false]);
      const userPopup = await fake.step({ op: 'new_window', uri: 'https://elsewhere.test/tab', user: true });
      assert.deepEqual([userPopup.handled, userPopup.opened], [true, false]);
      // The app's own pages load as before.
      assert.equal(await navigation(`${app}/index.html`, false), false);
      await fake.next((l) => l.event === 'PageLoaded');
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });

  test('the controller follows the window\'s size', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn } = run;
    const bounds = (width, height) => (l) => l.call === 'Controller.put_Bounds' &&
      l.bounds.left === 0 && l.bounds.top === 0 && l.bounds.right === width && l.bounds.bottom === height;
    try {
      await fake.next(bounds(960, 640));
      let id;
      await waitFor(() => ([id] = desktop.windows('^Vorn$')).length === 1);
      desktop.xdotool(['windowsize', id, '1100', '720']);
      // Whatever client area the window ends up with, the controller gets it.
      await fake.seen((l) => l.call === 'Controller.put_Bounds' && l.bounds.right > 960 && l.bounds.bottom > 640);
      vorn.send({ op: 'window' });
      // The answer to this request (the start-up report has no "exists").
      const { client } = await vorn.next((l) => l.kind === 'window' && 'exists' in l);
      assert.ok(client.width > 960 && client.height > 640, JSON.stringify(client));
      await fake.seen(bounds(client.width, client.height));
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });

  test('a browser process that ends gets a new environment and controller set up as the first; a renderer that ends gets the page again', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn } = run;
    try {
      await fake.step({ op: 'process_failed', kind: 'browser' });
      assert.equal((await vorn.next((l) => l.kind === 'process-failed')).browser, true);
      const again = await fake.next((l) => l.event === 'PageLoaded');
      assert.equal(again.uri, `${app}/index.html`);
      // The browser process took the control and its environment with it: both were made again and set up as the first.
      const calls = (name) => fake.records.filter((l) => l.call === name).length;
      assert.deepEqual([calls('CreateCoreWebView2EnvironmentWithOptions'), calls('Environment.CreateCoreWebView2Controller'),
        calls('Controller.Close'), calls('WebView.AddScriptToExecuteOnDocumentCreated'), calls('WebView.Navigate')],
      [2, 2, 1, 2, 2]);
      // Every handler of the old control was let go.
      const removed = fake.records.filter((l) => l.call?.startsWith('WebView.remove_')).map((l) => l.call).sort();
      const added = fake.records.filter((l) => l.call?.startsWith('WebView.add_')).map((l) => l.call.replace('add_', 'remove_'));
      assert.deepEqual(removed, [...new Set(added)].sort());
      // It still answers the page.
      await post(fake, { token: pageToken(fake), kind: 'invoke', id: 1, command: 'get_state', args: {} });
      await fake.next(replyTo(1));

      await fake.step({ op: 'process_failed', kind: 'render' });
      assert.equal((await vorn.next((l) => l.kind === 'process-failed')).browser, false);
      await fake.next((l) => l.event === 'PageLoaded');
      await post(fake, { token: pageToken(fake), kind: 'invoke', id: 2, command: 'get_state', args: {} });
      await fake.next(replyTo(2));
      assert.equal(vorn.lines.filter((l) => l.kind === 'fatal').length, 0);
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });

  test('permission requests are denied and downloads cancelled, each logged once', { timeout: 120_000 }, async () => {
    const temp = makeTemp('vorn-page');
    const run = await startPage(temp);
    const { fake, vorn } = run;
    try {
      for (let n = 0; n < 2; n += 1) {
        const permission = await fake.step({ op: 'permission' });
        assert.deepEqual([permission.state, permission.handlers], ['deny', 1]);
        await vorn.next((l) => l.kind === 'permission-denied');
        const download = await fake.step({ op: 'download' });
        assert.deepEqual([download.cancelled, download.handlers], [true, 1]);
        await vorn.next((l) => l.kind === 'download-cancelled');
      }
      const log = fs.readFileSync(path.join(temp.root, 'sandbox', 'app-home', 'logs', 'launcher.log'), 'utf8');
      assert.equal(log.match(/页面请求的权限已拒绝/g)?.length, 1, log);
      assert.equal(log.match(/页面开始的下载已取消/g)?.length, 1, log);
      assertThreadsAndOrigins(fake);
    } finally {
      await stop(run, temp);
    }
  });
});
