// scripts/try as a newcomer runs it: the real window in sandbox mode against
// the fake web service serving the demo account (tests/fakes/demo/demo-web.json).
// Every sidebar page must show the demo's data and no error text, and the
// script must leave nothing running however the window ends.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  buildDir, makeHome, pageShot, program, programEnv, startDesktop, startProgram, userOf, waitFor, windowIds,
} from './window_support.mjs';

const tryScript = path.resolve(import.meta.dirname, '../../scripts/try');

// Texts that mean a page did not get its data: the fake's answer to a route
// the demo lacks, and the pages' and commands' words for a missing or broken source.
const errorText = /no such route|没有接入|暂时无法|读不到|不一致|无法识别|请先登录|连不上|出错了|暂无状态数据|暂无在售商品/;

// Each sidebar page with a piece of the demo's data it must show.
const pages = [
  { label: '工作台', name: 'home', shows: /\$172\.84/ },
  { label: '使用日志', name: 'logs', shows: /claude-opus-4-5[\s\S]*加载更多/ },
  { label: '模型广场', name: 'models', shows: /Anthropic[\s\S]*DeepSeek|DeepSeek[\s\S]*Anthropic/ },
  { label: '钱包', name: 'wallet', shows: /支付宝[\s\S]*微信/ },
  { label: 'API 密钥', name: 'keys', shows: /CI 流水线[\s\S]*笔记本/ },
  { label: 'AI 代充', name: 'shop', shows: /Claude Max 5x/ },
  { label: '服务状态', name: 'status', shows: /gemini-2\.5-pro/ },
  { label: '公告', name: 'announcements', shows: /维护支付通道/ },
  { label: '客服支持', name: 'support', shows: /Vorn 开发者群/ },
  { label: '配置与备份', name: 'config', shows: /写入配置前自动备份/ },
  { label: '诊断与修复', name: 'diagnose', shows: /查看日志/ },
  { label: '安装与更新', name: 'install', shows: /0\.9\.0/ },
];

// Resolves once the page's content (beside the sidebar) shows `pattern`.
async function untilContent(vorn, pattern, limitMs = 60_000) {
  const seen = await vorn.page(`return await new Promise((resolve, reject) => {
    let late = false;
    const give = setTimeout(() => { late = true; reject('the content never showed ' + ${JSON.stringify(String(pattern))}); }, ${limitMs});
    const look = () => late ? undefined
      : (${pattern}).test(document.querySelector('main')?.innerText ?? '') ? (clearTimeout(give), resolve(true)) : requestAnimationFrame(look);
    look();
  });`);
  if (!seen.ok) {
    const shown = await vorn.page(`return document.querySelector('main')?.innerText ?? ''`);
    throw new Error(`${seen.error}; it shows: ${String(shown.value).slice(0, 1500).replace(/\s+/g, " ")}`);
  }
}

// The processes still running (zombies aside) that carry `mark` in their
// environment: scripts/try, the fake, the window and the web engine's helpers.
function marked(mark) {
  const found = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      if (stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z')) continue;
      if (fs.readFileSync(`/proc/${name}/environ`).includes(`VORN_TRY_MARK=${mark}`)) {
        found.push(`${name} ${fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').replaceAll('\0', ' ')}`);
      }
    } catch { /* ended meanwhile */ }
  }
  return found;
}

// Starts scripts/try on the test's display with the window's test hooks, in a
// fresh temporary folder of its own choosing (under the test's TMPDIR).
async function startTry(desktop, home, mark) {
  const env = programEnv(desktop, home, { extra: { VORN_TRY_MARK: mark, TMPDIR: path.join(home.root, 'tmp') } });
  delete env.VORN_LAUNCHER_SANDBOX_DIR;
  fs.mkdirSync(env.TMPDIR);
  const vorn = startProgram(env, tryScript, ['--build-dir', buildDir]);
  await vorn.next((l) => l.kind === 'loaded' && l.uri === 'vorn://app/index.html');
  return { vorn, tmp: env.TMPDIR };
}

describe('scripts/try with the demo account', () => {
  let desktop;

  before(async () => { desktop = await startDesktop(); });
  after(async () => { await desktop?.close(); });

  test('opens signed in, and every sidebar page shows the demo data and no error', { timeout: 300_000 }, async () => {
    const home = makeHome();
    const mark = `pages-${process.pid}`;
    const { vorn } = await startTry(desktop, home, mark);
    try {
      await waitFor(() => windowIds(desktop.display).length > 0);
      const [windowId] = windowIds(desktop.display);
      const user = userOf(vorn, desktop.display, windowId);
      for (const page of pages) {
        await user.click('button.nav-item', new RegExp(`^${page.label}$`));
        await untilContent(vorn, page.shows);
        const seen = await vorn.page(`return {
          text: document.body.innerText,
          alerts: [...document.querySelectorAll('[role=alert]')].filter((e) => e.getClientRects().length > 0)
            .map((e) => e.innerText.trim()).filter(Boolean),
          size: [window.innerWidth, window.innerHeight],
        }`);
        assert.ok(seen.ok, JSON.stringify(seen.error));
        assert.deepEqual(seen.value.alerts, [], `${page.label} shows an alert`);
        assert.doesNotMatch(seen.value.text, errorText, `${page.label} shows an error`);
        assert.deepEqual(seen.value.size, [960, 640]);
        await pageShot(vorn, `demo-${page.name}.png`);
      }
      assert.equal(vorn.stderr.match(/no such route/), null);
    } finally {
      await vorn.stop();
      home.cleanup();
    }
    assert.deepEqual(marked(mark), []);
  });

  // Closing the window and Ctrl+C in the terminal (SIGINT to the script's
  // process group) both end the script, the fake and the window, and remove
  // the sandbox folder the script made.
  for (const how of ['close', 'interrupt']) {
    test(`after ${how === 'close' ? 'the window closes' : 'Ctrl+C'} nothing is left running`, { timeout: 120_000 }, async () => {
      const home = makeHome();
      const mark = `${how}-${process.pid}`;
      const { vorn, tmp } = await startTry(desktop, home, mark);
      try {
        await untilContent(vorn, /\$172\.84/);
        assert.equal(fs.readdirSync(tmp).length, 1);
        assert.ok(marked(mark).some((line) => line.includes('vorn-fake-web')), marked(mark).join('\n'));
        if (how === 'close') {
          vorn.send({ op: 'close' });
          assert.deepEqual(await vorn.exited, { code: 0, signal: null });
        } else {
          process.kill(-vorn.child.pid, 'SIGINT');
          assert.deepEqual(await vorn.exited, { code: 130, signal: null });
        }
        // The script waits for what it started before it ends.
        assert.deepEqual(marked(mark), []);
        assert.deepEqual(fs.readdirSync(tmp), []);
      } finally {
        await vorn.stop();
        home.cleanup();
      }
    });
  }

  test('a sandboxed start without a display points at the sandboxed demo only', () => {
    const home = makeHome();
    try {
      const env = programEnv({ display: '', busAddress: '' }, home);
      delete env.DISPLAY;
      const done = spawnSync(program, [], { env, encoding: 'utf8', timeout: 60_000 });
      assert.equal(done.status, 1);
      assert.match(done.stderr, /xvfb-run -a scripts\/try/);
      assert.doesNotMatch(done.stderr, /scripts\/run/);
    } finally {
      home.cleanup();
    }
  });
});
