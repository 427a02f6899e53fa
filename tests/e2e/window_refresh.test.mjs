// The real program left open: the background refresh runs pass after pass,
// signed out and then signed in against the scripted web service, and the
// program stays alive and answering throughout. Run against the sanitizer
// build as well (scripts/test), where any sanitizer report fails the test.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startFakeWeb } from './support.mjs';
import { makeHome, programEnv, startDesktop, startProgram } from './window_support.mjs';

// Short enough that the passes take seconds, long enough that a pass (a few
// requests in a debug sanitizer build) fits well inside one.
const PERIOD_MS = 150;
const PASSES = 50;

const user = { id: 7, username: 'alice', display_name: 'Alice', group: 'default', quota: 1_234_567, used_quota: 500_000 };
const route = (method, pathName, ...replies) => ({ method, path: pathName, replies });
const webScript = {
  routes: [
    route('POST', '/api/user/login', { data: user, headers: { 'set-cookie': 'session=full; Path=/' } }),
    route('GET', '/api/user/self', { data: user }),
    route('GET', '/api/status', { data: { system_name: 'Vorn', quota_per_unit: 500000, quota_display_type: 'USD' } }),
  ],
};

const SANITIZER_REPORT = /AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|ThreadSanitizer|runtime error:/;

let desktop;
let web;
before(async () => {
  desktop = await startDesktop();
  web = await startFakeWeb(webScript);
});
after(async () => {
  web?.stop();
  await desktop?.close();
});

// Takes the next `count` refresh reports with the given outcome. Passes with
// the other outcome that come first (already reported before the session
// changed) are skipped; once one with the wanted outcome has come, every
// later one must have it too. Resolves with the pass numbers.
async function passes(vorn, count, sent) {
  const numbers = [];
  while (numbers.length < count) {
    const line = await vorn.next((l) => l.kind === 'refresh');
    if (line.sent === sent) numbers.push(line.pass);
    else assert.equal(numbers.length, 0, `pass ${line.pass} reported sent=${line.sent} after passes with ${sent}`);
  }
  return numbers;
}

async function invoke(vorn, command, args = {}) {
  const reply = await vorn.page(`return await window.__VORN_IPC__.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)})`);
  assert.equal(reply.ok, true, `${command}: ${JSON.stringify(reply.error)}`);
  return reply.value;
}

test('stays alive and answering through 50 refresh passes signed out and 50 signed in', { timeout: 300_000 }, async () => {
  const home = makeHome();
  const started = Date.now();
  const vorn = startProgram(programEnv(desktop, home, {
    extra: { VORN_ORIGIN: web.origin, VORN_TEST_REFRESH_MS: String(PERIOD_MS) },
  }));
  try {
    await vorn.next((l) => l.kind === 'loaded' && l.uri === 'vorn://app/index.html');

    const signedOut = await passes(vorn, PASSES, false);
    assert.equal((await invoke(vorn, 'get_state')).loggedIn, false);

    const before = (await web.requests()).filter((r) => r.path === '/api/user/self').length;
    assert.deepEqual(await invoke(vorn, 'login', { username: 'alice', password: 'pw' }), { kind: 'ok' });
    const signedIn = await passes(vorn, PASSES, true);
    const state = await invoke(vorn, 'get_state');
    assert.equal(state.loggedIn, true);
    assert.equal(state.account.username, 'alice');

    // Numbered from 1 without a gap: one loop, never restarted.
    assert.deepEqual(signedOut, Array.from({ length: PASSES }, (_, i) => i + 1));
    for (let i = 1; i < signedIn.length; i += 1) assert.equal(signedIn[i], signedIn[i - 1] + 1);
    // Each signed-in pass asked the web service for the account.
    const after = (await web.requests()).filter((r) => r.path === '/api/user/self').length;
    assert.ok(after - before >= PASSES, `${after - before} account requests for ${PASSES} passes`);

    assert.equal(vorn.child.exitCode, null, 'the program ended');
    assert.equal(vorn.child.signalCode, null, 'the program was killed');
    assert.doesNotMatch(vorn.stderr, SANITIZER_REPORT);
    console.log(`# ${signedIn.at(-1)} refresh passes in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  } finally {
    await vorn.stop();
    home.cleanup();
  }
  assert.doesNotMatch(vorn.stderr, SANITIZER_REPORT);
});
