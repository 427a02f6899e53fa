// The fake WebView2 runtime on its own, driven under Wine by a tiny host of
// our own (fake_webview2_probe.exe): completions arrive later through the
// message loop, unused slots answer E_NOTIMPL, the page's files are requested
// as a browser would, the test's steps reach the host, and a call from a
// worker thread is refused and recorded. The program's own tests rely on all
// of this, so it is proven here first.
import assert from 'node:assert/strict';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fakeWebView2Dir, makeTemp, startFakeRuntime, startWineDesktop } from './wine_support.mjs';

const probe = path.join(fakeWebView2Dir, 'fake_webview2_probe.exe');
const E_NOTIMPL = 0x80004001 | 0;
const RPC_E_WRONG_THREAD = 0x8001010e | 0;
const E_FAIL = 0x80004005 | 0;
const NOT_FOUND = 0x80070002 | 0;

let desktop;
before(async () => { desktop = await startWineDesktop(); });
after(async () => { await desktop?.close(); });

async function startProbe(temp, extra = {}) {
  const fake = await startFakeRuntime();
  const program = desktop.start(probe, { ...fake.env(path.join(temp.root, 'fake.jsonl')), ...extra });
  return { fake, program };
}

describe('the fake WebView2 runtime', () => {
  test('serves the page through the host, delivers steps and refuses a call from a worker thread', { timeout: 120_000 }, async () => {
    const temp = makeTemp('fake-webview2');
    const { fake, program } = await startProbe(temp);
    try {
      const loaded = await fake.next((l) => l.event === 'PageLoaded');
      assert.equal(loaded.uri, 'https://probe.invalid/index.html');
      // Completions never run inside the call that asked for them.
      assert.equal((await program.next((l) => l.probe === 'environment')).insideCall, false);
      assert.equal((await program.next((l) => l.probe === 'controller')).insideCall, false);
      assert.equal((await program.next((l) => l.probe === 'executeScript')).hr, E_NOTIMPL);

      // The start-up script and the filter were in place when the navigation was asked for.
      const navigate = fake.records.find((l) => l.call === 'WebView.Navigate');
      assert.deepEqual([navigate.scripts, navigate.filters], [1, 1]);
      // Every file the page names, once, by its kind; nothing off the page's origin.
      const served = fake.records.filter((l) => l.event === 'WebResourceRequested')
        .map((l) => [l.uri.replace('https://probe.invalid', ''), l.context, l.status]);
      assert.deepEqual(served, [
        ['/index.html', 'document', 200], ['/app.js', 'script', 200], ['/style.css', 'stylesheet', 200],
        ['/chunk.js', 'script', 200], ['/data/missing.json', 'other', 404], ['/img/dot.svg', 'image', 200],
      ]);
      const page = fake.records.find((l) => l.event === 'WebResourceRequested');
      assert.equal(page.headers['Content-Type'], 'text/html');
      assert.match(page.body, /<script type="module" src="\/app.js">/);
      assert.equal(loaded.requests, 6);

      // A page message and its answer, on the window thread.
      await fake.step({ op: 'message', text: 'hello' });
      const reply = await fake.next((l) => l.call === 'WebView.PostWebMessageAsJson');
      assert.deepEqual([reply.message, reply.thread, reply.wrongThread], [{ echo: 'hello' }, 'ui', undefined]);

      // The host answers this one from a worker thread: refused and recorded.
      await fake.step({ op: 'message', text: 'from a worker' });
      assert.equal((await program.next((l) => l.probe === 'workerPost')).hr, RPC_E_WRONG_THREAD);
      const refused = await fake.next((l) => l.call === 'WebView.PostWebMessageAsJson');
      assert.deepEqual([refused.thread, refused.wrongThread], ['other', true]);

      // Navigations and new windows as the host decides them.
      await fake.step({ op: 'navigate', uri: 'https://elsewhere.test/', user: true });
      const leaving = await fake.next((l) => l.event === 'NavigationStarting' && l.uri === 'https://elsewhere.test/');
      assert.deepEqual([leaving.user, leaving.cancelled], [true, true]);
      const popup = await fake.step({ op: 'new_window', uri: 'https://elsewhere.test/', user: false });
      assert.deepEqual([popup.handled, popup.opened], [true, false]);

      // A renderer failure: the host reloads and the page is served again.
      await fake.step({ op: 'process_failed', kind: 'render' });
      assert.equal((await program.next((l) => l.probe === 'processFailed')).kind, 1);
      await fake.next((l) => l.call === 'WebView.Reload');
      assert.equal((await fake.next((l) => l.event === 'PageLoaded')).requests, 6);
      // The browser gone takes the control with it: calls on it fail, steps find no page.
      await fake.step({ op: 'process_failed', kind: 'browser' });
      assert.equal((await program.next((l) => l.probe === 'processFailed')).kind, 0);
      assert.equal((await fake.step({ op: 'message', text: 'anyone?' })).error, 'no page');

      const wrong = fake.records.filter((l) => l.wrongThread);
      assert.deepEqual(wrong.map((l) => l.call), ['WebView.PostWebMessageAsJson']);
    } finally {
      await program.stop();
      fake.close();
      temp.cleanup();
    }
  });

  // The failures a host must survive, each as the fake's environment variable.
  for (const [fail, line, hr] of [
    ['environment', 'create', NOT_FOUND],
    ['environment-handler', 'environment', E_FAIL],
    ['controller', 'controller', E_FAIL],
  ]) {
    test(`VORN_FAKE_WEBVIEW2_FAIL=${fail} fails the ${line} step`, { timeout: 60_000 }, async () => {
      const temp = makeTemp('fake-webview2');
      const { fake, program } = await startProbe(temp, { VORN_FAKE_WEBVIEW2_FAIL: fail });
      try {
        assert.equal((await program.next((l) => l.probe === line)).hr, hr);
        assert.deepEqual(await program.exited, { code: 1, signal: null });
      } finally {
        await program.stop();
        fake.close();
        temp.cleanup();
      }
    });
  }
});
