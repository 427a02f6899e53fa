// A user's journeys through the real program, driven through its window with
// the X pointer and keyboard, against the scripted web service and a release
// host on 127.0.0.1, with a fixture Codex app folder picked in the file dialog.
// One program start serves every journey, in order: sign in, one-click set-up
// with a Claude model that the real Codex CLI then uses through the bridge,
// Claude Code set-up used by the real Claude Code CLI, the switch back to the
// official setup and the removal of Claude Code's entries, and self-update.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  NEW_PROGRAM, makeKeys, programCopy, publicKey, sign, startReleaseHost, updateManifest,
} from './release_support.mjs';
import {
  eventStreamHeaders, messageEnd, messageStart, sse, startFakeWeb, textEvents, thinkingEvents, toolUseEvents,
} from './support.mjs';
import {
  makeHome, pageShot, program, programEnv, startDesktop, startProgram, untilText, userOf, waitFor, windowIds,
} from './window_support.mjs';

const here = import.meta.dirname;
const codexBin = path.join(here, 'node_modules', '.bin', 'codex');
const claudeBin = path.join(here, 'node_modules', '.bin', 'claude');

const key = 'sk-journey0123456789wxyz';
const user = { id: 7, username: 'alice', display_name: 'Alice', group: 'default', quota: 1_234_567, used_quota: 500_000 };
const clientToken = {
  id: 44, name: 'Vorn 客户端自动创建，请勿删除！', status: 1, group: 'default', expired_time: -1, remain_quota: 0,
  unlimited_quota: true, used_quota: 0, created_time: 1_765_000_000, accessed_time: 1_765_000_000,
  model_limits_enabled: false, model_limits: '', allow_ips: '', cross_group_retry: false,
};
const announcement = '十二月起 Claude 模型全线降价 20%。';
const signature = 'sig-journey-' + 'B'.repeat(40);
const thought = 'The user wants the marker; I will run echo.';

const ok = (data, headers) => ({ data, ...(headers ? { headers } : {}) });
const stream = (events) => ({ headers: eventStreamHeaders, body: sse(events).join('') });

// The web service of one account: two-factor login, its balance and
// announcements, one group with a Claude and an OpenAI model, an existing
// client key, and the Anthropic endpoint the bridge and Claude Code post to.
function webScript(messages) {
  const route = (method, pathName, ...replies) => ({ method, path: pathName, replies });
  return {
    routes: [
      route('POST', '/api/user/login', ok({ require_2fa: true }, { 'set-cookie': 'session=half; Path=/' })),
      route('POST', '/api/user/login/2fa', ok(user, { 'set-cookie': 'session=full; Path=/' })),
      route('GET', '/api/user/self', ok(user)),
      route('GET', '/api/status', ok({
        system_name: 'Vorn', server_address: '', docs_link: '', register_enabled: true, quota_per_unit: 500000,
        quota_display_type: 'USD', usd_exchange_rate: 7.3, custom_currency_symbol: '', custom_currency_exchange_rate: 1,
        captcha_protect_login: false, api_info: [],
        announcements: [{ content: announcement, publishDate: '2026-12-01T08:00:00Z', type: 'success', extra: '' }],
      })),
      route('GET', '/api/user/self/groups', ok({ default: { desc: '默认分组', ratio: 1 } })),
      route('GET', '/api/user/models', ok(['claude-sonnet-4-5', 'gpt-5.5'])),
      route('GET', '/api/token/', ok({ items: [clientToken], total: 1 })),
      route('POST', '/api/token/44/key', ok({ key })),
      route('GET', '/v1/models', { json: { data: [{ id: 'claude-sonnet-4-5' }, { id: 'gpt-5.5' }] } }),
      route('POST', '/v1/messages', ...messages),
    ],
  };
}

// Codex's turn: think and run the marker command, then report on its output.
const codexTurns = [
  stream([messageStart('claude-sonnet-4-5'), ...thinkingEvents(0, thought, signature),
    ...toolUseEvents(1, 'toolu_journey_1', 'exec_command', { cmd: 'echo vorn-journey-marker' }), ...messageEnd('tool_use')]),
  stream([messageStart('claude-sonnet-4-5'), ...textEvents(0, 'The marker was printed.'), ...messageEnd('end_turn')]),
];
const claudeReply = stream([messageStart('claude-sonnet-4-5'), ...textEvents(0, 'pong from the journey'), ...messageEnd('end_turn')]);

// A Codex app folder as an unpacked install leaves it; its command-line tool
// is the real Codex CLI, which the one-click set-up asks for its model list.
function codexAppFixture(root) {
  const folder = path.join(root, 'Codex');
  fs.mkdirSync(path.join(folder, 'resources'), { recursive: true });
  fs.writeFileSync(path.join(folder, 'ChatGPT.exe'), 'MZ fixture');
  fs.writeFileSync(path.join(folder, 'resources', 'app.asar'), 'asar fixture');
  fs.writeFileSync(path.join(folder, 'resources', 'codex.exe'), `#!/bin/sh\nexec "${codexBin}" "$@"\n`, { mode: 0o755 });
  return folder;
}

// What the user had before Vorn touched anything: their own Codex settings and
// Claude Code settings pointing at another gateway.
const ownCodexConfig = [
  '# my own settings',
  'model = "gpt-5"',
  'model_reasoning_effort = "low"',
  '',
  '[model_providers.other]',
  'name = "Other"',
  'base_url = "https://other.example/v1"',
  '',
].join('\n');
const ownClaudeSettings = {
  env: { ANTHROPIC_BASE_URL: 'https://gateway.example', ANTHROPIC_MODEL: 'claude-opus-4-1', KEEP_ME: '1' },
  theme: 'dark',
};

function seedHomes(sandbox) {
  fs.mkdirSync(path.join(sandbox, 'codex-home'), { recursive: true });
  fs.writeFileSync(path.join(sandbox, 'codex-home', 'config.toml'), ownCodexConfig);
  fs.mkdirSync(path.join(sandbox, 'claude-home'), { recursive: true });
  fs.writeFileSync(path.join(sandbox, 'claude-home', 'settings.json'), JSON.stringify(ownClaudeSettings, null, 2));
}

function run(bin, args, env, cwd) {
  return new Promise((resolve) => {
    const child = spawn(bin, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    child.on('close', (code) => resolve({ code, stdout, stderr }));
  });
}

// Everything that would leave this computer goes to a closed local port.
function offlineEnv(home, extra = {}) {
  return {
    PATH: process.env.PATH, HOME: home, LANG: 'C.UTF-8',
    HTTPS_PROXY: 'http://127.0.0.1:9', HTTP_PROXY: 'http://127.0.0.1:9', NO_PROXY: '127.0.0.1,localhost', ...extra,
  };
}

describe('journeys through the real window', () => {
  let desktop;
  let home;
  let web;
  let host;
  let vorn;
  let user$;
  let keys;
  let copy;
  let sandbox;
  let codexFolder;
  let mainWindow;

  before(async () => {
    desktop = await startDesktop();
    home = makeHome();
    web = await startFakeWeb(webScript(codexTurns));
    host = await startReleaseHost();
    keys = path.join(home.root, 'keys');
    makeKeys(keys);
    copy = programCopy(program, path.join(home.root, 'bin'));
    codexFolder = codexAppFixture(path.join(home.root, 'apps'));
    const env = programEnv(desktop, home, { extra: {
      VORN_ORIGIN: web.origin,
      VORN_RELEASE_BASE_URL: host.origin,
      VORN_UPDATER_PUBKEY: publicKey(keys),
      HTTPS_PROXY: 'http://127.0.0.1:9',
      HTTP_PROXY: 'http://127.0.0.1:9',
      NO_PROXY: '127.0.0.1,localhost',
    } });
    sandbox = env.VORN_LAUNCHER_SANDBOX_DIR;
    seedHomes(sandbox);
    vorn = startProgram(env, copy);
    await vorn.next((l) => l.kind === 'loaded' && l.uri === 'vorn://app/index.html');
    await untilText(vorn, /登录 Vorn 账号/);
    await waitFor(() => windowIds(desktop.display).length > 0);
    [mainWindow] = windowIds(desktop.display);
    user$ = userOf(vorn, desktop.display, mainWindow);
  });

  after(async () => {
    await vorn?.stop();
    web?.stop();
    host?.close();
    home?.cleanup();
    await desktop?.close();
  });

  test('1. signs in with a second factor and shows the balance and the announcements', { timeout: 120_000 }, async () => {
    await user$.fill('input[name=username]', 'alice');
    await user$.fill('input[name=password]', 'correct horse');
    user$.key('Return');
    await untilText(vorn, /两步验证/);
    await pageShot(vorn, 'journey-1-two-factor.png');
    await user$.fill('input[name=code]', '123456');
    user$.key('Return');

    // The home screen with the synced balance: 1,234,567 units at 500,000 per dollar.
    await untilText(vorn, /\$2\.47/);
    await pageShot(vorn, 'journey-1-home.png');
    const sent = await web.requests();
    const login = sent.find((r) => r.path === '/api/user/login');
    assert.deepEqual(JSON.parse(login.body), { username: 'alice', password: 'correct horse' });
    const second = sent.find((r) => r.path === '/api/user/login/2fa');
    assert.match(JSON.stringify(second.headers), /session=half/);
    assert.match(second.body, /123456/);

    await user$.click('button.nav-item', /公告/);
    await untilText(vorn, new RegExp(announcement.replace(/[.%]/g, '\\$&')));
    await pageShot(vorn, 'journey-1-announcements.png');
  });

  test('2. one-click with a Claude model; the real Codex CLI runs a tool turn through the bridge', { timeout: 300_000 }, async () => {
    // The Codex app is picked by hand in the file dialog.
    await user$.click('button.nav-item', /工作台/);
    await user$.click('button', /已安装？选择位置/);
    await pickInFileDialog(desktop.display, /选择 Codex 桌面版/, path.join(codexFolder, 'ChatGPT.exe'));
    await untilText(vorn, /尚未配置/);

    await user$.click('button', /^一键配置$/);
    await user$.click('[role=tab]', /^Claude$/);
    await untilText(vorn, /claude-sonnet-4-5/);
    await pageShot(vorn, 'journey-2-one-click.png');
    await user$.click('button', /保存并配置/);
    // The tray icon shows while Codex uses the bridge.
    await vorn.next((l) => l.kind === 'tray' && l.visible === true);
    await untilText(vorn, /配置完成/);
    await pageShot(vorn, 'journey-2-configured.png');
    await user$.click('button', /^完成$/);
    await untilText(vorn, /Codex 已就绪/);

    const codexHome = path.join(sandbox, 'codex-home');
    const config = fs.readFileSync(path.join(codexHome, 'config.toml'), 'utf8');
    assert.match(config, /^model = "claude-sonnet-4-5"$/m);
    assert.match(config, /^model_provider = "vorn"$/m);
    const bridge = /base_url = "(http:\/\/127\.0\.0\.1:\d+\/v1)"/.exec(config)?.[1];
    assert.ok(bridge, config);
    assert.match(config, new RegExp(`experimental_bearer_token = "${key}"`));
    const catalog = JSON.parse(fs.readFileSync(path.join(codexHome, 'vorn-model-catalog.json'), 'utf8'));
    const listed = catalog.models.filter((m) => m.visibility === 'list').map((m) => m.slug);
    assert.deepEqual(listed, ['gpt-5.5', 'claude-sonnet-4-5']);
    assert.ok(catalog.models.length > listed.length, 'the catalog starts from Codex\'s own list');

    // The real Codex CLI with that home: a turn that thinks, runs a tool and reports its result.
    const work = path.join(home.root, 'work');
    fs.mkdirSync(work, { recursive: true });
    const ran = await run(codexBin, ['exec', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox',
      'Print the marker with the shell tool.'], offlineEnv(home.root, { CODEX_HOME: codexHome }), work);
    assert.equal(ran.code, 0, ran.stderr);
    assert.match(ran.stdout + ran.stderr, /The marker was printed\./);

    const upstream = (await web.requests()).filter((r) => r.path === '/v1/messages');
    assert.equal(upstream.length, 2, 'two upstream turns');
    for (const request of upstream) {
      const headers = Object.fromEntries(request.headers.map(([n, v]) => [n.toLowerCase(), v]));
      assert.equal(headers['anthropic-version'], '2023-06-01');
      assert.match(JSON.stringify(headers), new RegExp(key), 'the provisioned key travels upstream');
    }
    const first = JSON.parse(upstream[0].body);
    assert.equal(first.model, 'claude-sonnet-4-5');
    assert.equal(first.stream, true);
    assert.ok(first.tools.some((t) => t.name === 'exec_command'));
    const next = JSON.parse(upstream[1].body);
    const assistant = next.messages.filter((m) => m.role === 'assistant').at(-1);
    const thinking = assistant.content.find((b) => b.type === 'thinking');
    assert.deepEqual([thinking.thinking, thinking.signature], [thought, signature]);
    assert.equal(assistant.content.find((b) => b.type === 'tool_use').id, 'toolu_journey_1');
    const results = next.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === 'tool_result');
    assert.equal(results.length, 1);
    assert.equal(results[0].tool_use_id, 'toolu_journey_1');
    assert.match(JSON.stringify(results[0].content), /vorn-journey-marker/);
    await pageShot(vorn, 'journey-2-ready.png');
  });

  test('3. sets up Claude Code; the real Claude Code CLI reaches the service with the written settings', { timeout: 180_000 }, async () => {
    await web.script(webScript([claudeReply]));
    await user$.click('button, [role=tab], [role=radio]', /^Claude Code$/);
    await untilText(vorn, /尚未配置/);
    await user$.click('button', /^一键配置$/);
    await untilText(vorn, /一键配置 Claude Code/);
    await untilText(vorn, /claude-sonnet-4-5/);
    await pageShot(vorn, 'journey-3-claude-setup.png');
    await user$.click('[role=dialog] button', /保存并配置/);
    await untilText(vorn, /配置完成/);
    await pageShot(vorn, 'journey-3-claude-configured.png');
    await user$.click('[role=dialog] button', /^完成$/);
    await untilText(vorn, /Claude Code 已就绪/);

    const claudeHome = path.join(sandbox, 'claude-home');
    const settings = JSON.parse(fs.readFileSync(path.join(claudeHome, 'settings.json'), 'utf8'));
    assert.equal(settings.env.ANTHROPIC_BASE_URL, web.origin);
    assert.equal(settings.env.ANTHROPIC_AUTH_TOKEN, key);
    assert.equal(settings.env.ANTHROPIC_MODEL, 'claude-sonnet-4-5');
    assert.equal(settings.env.KEEP_ME, '1');
    assert.equal(settings.theme, 'dark');

    const ran = await run(claudeBin, ['-p', 'say pong'], offlineEnv(home.root, { CLAUDE_CONFIG_DIR: claudeHome }), home.root);
    assert.equal(ran.code, 0, ran.stderr);
    assert.match(ran.stdout, /pong from the journey/);
    const calls = (await web.requests()).filter((r) => r.path === '/v1/messages');
    assert.ok(calls.length >= 1, 'Claude Code posted to the service');
    for (const call of calls) {
      const headers = Object.fromEntries(call.headers.map(([n, v]) => [n.toLowerCase(), v]));
      assert.equal(headers.authorization, `Bearer ${key}`);
      assert.equal(JSON.parse(call.body).model, 'claude-sonnet-4-5', 'every tier of the written settings names the one Claude model');
    }
    await pageShot(vorn, 'journey-3-claude-ready.png');
  });

  test('4. the switch back to the official setup and the removal of Claude Code\'s entries restore what was there', { timeout: 120_000 }, async () => {
    const codexHome = path.join(sandbox, 'codex-home');
    const appHome = path.join(sandbox, 'app-home');
    // Claude Code first: its panel is on screen.
    await user$.click('button', /^移除配置$/);
    await untilText(vorn, /移除 Claude Code 的 Vorn 配置？/);
    await user$.click('[role=dialog] button', /^移除$/);
    await untilText(vorn, /已移除，Claude Code 恢复为原来的设置/);
    await pageShot(vorn, 'journey-4-claude-removed.png');
    const settings = JSON.parse(fs.readFileSync(path.join(sandbox, 'claude-home', 'settings.json'), 'utf8'));
    assert.deepEqual(settings, ownClaudeSettings);
    assert.equal(fs.existsSync(path.join(appHome, 'claude-baseline.json')), false);

    await user$.click('button.nav-item', /配置与备份/);
    await user$.click('button', /^切换…$/);
    await untilText(vorn, /切换为官方登录？/);
    await user$.click('[role=dialog] button', /^切换$/);
    // The tray icon goes once Codex no longer uses the bridge.
    await vorn.next((l) => l.kind === 'tray' && l.visible === false);
    await untilText(vorn, /当前配置并非由 Vorn 写入/);
    await pageShot(vorn, 'journey-4-official.png');

    const config = fs.readFileSync(path.join(codexHome, 'config.toml'), 'utf8');
    assert.ok(config.startsWith('# my own settings\n'), config);
    assert.match(config, /^model = "gpt-5"$/m);
    assert.match(config, /^model_reasoning_effort = "low"$/m);
    for (const gone of [/^model_provider\b/m, /^review_model\b/m, /^model_catalog_json\b/m, /model_providers\.vorn/, new RegExp(key)]) {
      assert.doesNotMatch(config, gone);
    }
    assert.match(config, /\[model_providers\.other\]\nname = "Other"/);
    assert.equal(fs.existsSync(path.join(codexHome, 'vorn-model-catalog.json')), false);
    assert.equal(fs.existsSync(path.join(appHome, 'baseline.json')), false);
  });

  test('5. updates itself from a signed release and starts the new program', { timeout: 120_000 }, async () => {
    const pkg = path.join(keys, 'vorn-0.8.0');
    fs.writeFileSync(pkg, NEW_PROGRAM);
    host.files['/vorn-0.8.0'] = NEW_PROGRAM;
    host.files['/latest.json'] = updateManifest('0.8.0', `${host.origin}/vorn-0.8.0`,
      sign(keys, pkg, 'timestamp:1\tversion:0.8.0'), '修复了若干问题');

    await user$.click('button.nav-item', /安装与更新/);
    await user$.click('button', /检查更新/);
    await untilText(vorn, /发现新版本/);
    await untilText(vorn, /修复了若干问题/);
    await pageShot(vorn, 'journey-5-update.png');
    await user$.click('button', /现在更新/);
    await vorn.next((l) => l.kind === 'restarted');
    assert.deepEqual(await vorn.exited, { code: 0, signal: null });
    assert.equal(fs.readFileSync(copy, 'utf8'), NEW_PROGRAM);
  });
});

// Answers the native file dialog titled `title` by typing the path into its
// location field and pressing Enter, as a user would. The dialog takes Enter
// only once it has looked the typed file up, so Enter goes to it until it
// closes. Every key is faked whole at the X server (press and release), and
// the pointer rests on the bare screen, where no window is: once the dialog
// is gone the X focus falls back to the root, and an Enter still on its way
// then reaches no window instead of the page under the pointer.
async function pickInFileDialog(display, title, file) {
  const env = { ...process.env, DISPLAY: display };
  const xdotool = (...args) => execFileSync('xdotool', args, { env, stdio: 'ignore' });
  await waitFor(() => windowIds(display, title.source).length > 0);
  const [id] = windowIds(display, title.source);
  xdotool('mousemove', '1279', '799');
  xdotool('windowfocus', '--sync', id, 'key', 'ctrl+l');
  xdotool('type', '--delay', '5', file);
  await waitFor(() => {
    if (!windowIds(display, title.source).includes(id)) return true;
    xdotool('key', 'Return');
    return false;
  });
}
