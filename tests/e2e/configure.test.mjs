// One-click configuration written by the C++ code (tools/vorn-configure) and
// read by the real peers: Codex CLI loads the config.toml and model catalog and
// sends its first request through the bridge (Claude model) or straight to the
// web service (other models); Claude Code reads the settings.json env block.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { once } from 'node:events';
import { fileURLToPath } from 'node:url';
import { buildDir, startFakeService, sse, messageStart, textEvents, messageEnd, eventStreamHeaders } from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const codexBin = path.join(here, 'node_modules', '.bin', 'codex');
const claudeBin = path.join(here, 'node_modules', '.bin', 'claude');
const configureBin = path.join(buildDir, 'vorn-configure');
const key = 'sk-vorne2ekey0001';

// Everything that would leave this computer goes to a closed local port.
function offlineEnv(home, extra = {}) {
  return {
    PATH: process.env.PATH,
    HOME: home,
    HTTPS_PROXY: 'http://127.0.0.1:9',
    HTTP_PROXY: 'http://127.0.0.1:9',
    NO_PROXY: '127.0.0.1,localhost',
    ...extra,
  };
}

function run(bin, args, env, cwd) {
  return new Promise((resolve) => {
    const child = spawn(bin, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGTERM'), 240_000);
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

// Starts `vorn-configure codex ...`; it keeps the bridge running until closed.
async function configureCodex(args, env) {
  const child = spawn(configureBin, ['codex', ...args], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const [line] = await Promise.race([once(lines, 'line'), once(child, 'exit').then(() => [null])]);
  assert.ok(line, 'vorn-configure printed its result');
  return {
    result: JSON.parse(line),
    close: async () => {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

async function withHome(body) {
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'vorn-configure-e2e-'));
  try {
    await body(home);
  } finally {
    await fs.rm(home, { recursive: true, force: true });
  }
}

function responsesStream(model, text) {
  const message = { id: 'msg_e2e', type: 'message', role: 'assistant', status: 'completed',
    content: [{ type: 'output_text', text, annotations: [] }] };
  const response = (status, output) => ({ id: 'resp_e2e', object: 'response', created_at: 1, status, model, output,
    usage: { input_tokens: 5, input_tokens_details: { cached_tokens: 0 }, output_tokens: 2,
      output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 7 } });
  return sse([
    { type: 'response.created', sequence_number: 0, response: response('in_progress', []) },
    { type: 'response.output_item.added', sequence_number: 1, output_index: 0,
      item: { ...message, status: 'in_progress', content: [] } },
    { type: 'response.content_part.added', sequence_number: 2, item_id: 'msg_e2e', output_index: 0, content_index: 0,
      part: { type: 'output_text', text: '', annotations: [] } },
    { type: 'response.output_text.delta', sequence_number: 3, item_id: 'msg_e2e', output_index: 0, content_index: 0,
      delta: text },
    { type: 'response.output_text.done', sequence_number: 4, item_id: 'msg_e2e', output_index: 0, content_index: 0,
      text },
    { type: 'response.content_part.done', sequence_number: 5, item_id: 'msg_e2e', output_index: 0, content_index: 0,
      part: { type: 'output_text', text, annotations: [] } },
    { type: 'response.output_item.done', sequence_number: 6, output_index: 0, item: message },
    { type: 'response.completed', sequence_number: 7, response: response('completed', [message]) },
  ]);
}

// A user's own file: its comments and other settings must survive the write.
const userConfig = [
  '# my Codex settings',
  'model = "gpt-5.5"  # the usual one',
  'check_for_update_on_startup = false',
  '',
  '[model_providers.other]',
  'name = "Other"',
  'base_url = "https://other.example/v1"',
  '',
].join('\n');

test('Codex loads the written config and catalog and reaches the upstream through the bridge',
  { timeout: 300_000 }, async () => {
    const service = await startFakeService((request) => {
      if (!request.url.startsWith('/v1/messages')) {
        return { status: 404, chunks: [JSON.stringify({ error: { message: 'not here', type: 'not_found' } })] };
      }
      return {
        headers: eventStreamHeaders,
        chunks: sse([messageStart('claude-sonnet-4-5'), ...textEvents(0, 'pong from the bridge'), ...messageEnd('end_turn')]),
      };
    });
    try {
      await withHome(async (home) => {
        const codexHome = path.join(home, 'codex-home');  // not HOME's own: the tool refuses that in sandbox mode
        const work = path.join(home, 'work');
        await fs.mkdir(codexHome, { recursive: true });
        await fs.mkdir(work);
        await fs.writeFile(path.join(codexHome, 'config.toml'), userConfig);
        const env = offlineEnv(home);
        const configured = await configureCodex([service.origin, codexHome, path.join(home, 'app'), 'claude-sonnet-4-5',
          key, '--models', 'gpt-6.2-sol,claude-sonnet-4-5,deepseek-chat,text-embedding-3-small', '--codex-tool', codexBin], env);
        try {
          const { result } = configured;
          assert.match(result.base_url, /^http:\/\/127\.0\.0\.1:\d+\/v1$/);
          assert.equal(result.catalog, path.join(codexHome, 'vorn-model-catalog.json'));

          const written = await fs.readFile(path.join(codexHome, 'config.toml'), 'utf8');
          assert.ok(written.startsWith('# my Codex settings\nmodel = "claude-sonnet-4-5"  # the usual one\n'), written);
          assert.match(written, /\[model_providers\.other\]\nname = "Other"/);
          assert.match(written, /model_catalog_json = ".*vorn-model-catalog\.json"/);
          // The catalog starts from Codex's own list (run through the real tool) and lists the key's chat models.
          const catalog = JSON.parse(await fs.readFile(result.catalog, 'utf8'));
          const listed = catalog.models.filter((m) => m.visibility === 'list').map((m) => m.slug);
          assert.deepEqual(listed, ['gpt-6.2-sol', 'claude-sonnet-4-5', 'deepseek-chat']);
          assert.ok(catalog.models.some((m) => m.slug === 'gpt-5.5' && m.visibility === 'hide'));
          const baseline = JSON.parse(await fs.readFile(path.join(home, 'app', 'baseline.json'), 'utf8'));
          assert.equal(baseline.root.model, '"gpt-5.5"');

          const ran = await run(codexBin, ['exec', '--skip-git-repo-check', 'say pong'], { ...env, CODEX_HOME: codexHome }, work);
          assert.equal(ran.code, 0, ran.stderr);
          assert.match(ran.stdout + ran.stderr, /pong from the bridge/);
          const upstream = service.requests.filter((r) => r.url.startsWith('/v1/messages'));
          assert.ok(upstream.length >= 1, 'the request reached the upstream');
          assert.equal(JSON.parse(upstream[0].body).model, 'claude-sonnet-4-5');
          assert.ok(JSON.stringify(upstream[0].headers).includes(key), 'the written key travels upstream');
        } finally {
          await configured.close();
        }
      });
    } finally {
      await service.close();
    }
  });

test('Codex with a non-Claude model goes straight to the web service', { timeout: 300_000 }, async () => {
  const service = await startFakeService((request) => {
    if (request.url !== '/v1/responses') {
      return { status: 404, chunks: [JSON.stringify({ error: { message: 'not here', type: 'not_found' } })] };
    }
    return { headers: eventStreamHeaders, chunks: responsesStream('gpt-6.2-sol', 'pong from the service') };
  });
  try {
    await withHome(async (home) => {
      const codexHome = path.join(home, 'codex-home');  // not HOME's own: the tool refuses that in sandbox mode
      const work = path.join(home, 'work');
      await fs.mkdir(codexHome, { recursive: true });
      await fs.mkdir(work);
      await fs.writeFile(path.join(codexHome, 'config.toml'), 'check_for_update_on_startup = false\n');
      const env = offlineEnv(home);
      const configured = await configureCodex([service.origin, codexHome, path.join(home, 'app'), 'gpt-6.2-sol', key,
        '--models', 'gpt-6.2-sol,claude-sonnet-4-5', '--codex-tool', codexBin], env);
      try {
        assert.equal(configured.result.base_url, `${service.origin}/v1`);
        const catalog = JSON.parse(await fs.readFile(configured.result.catalog, 'utf8'));
        assert.ok(!catalog.models.some((m) => m.slug === 'claude-sonnet-4-5'), 'no bridge, no Claude models');

        const ran = await run(codexBin, ['exec', '--skip-git-repo-check', 'say pong'], { ...env, CODEX_HOME: codexHome }, work);
        const sent = service.requests.filter((r) => r.url === '/v1/responses');
        assert.ok(sent.length >= 1, `Codex posted to the web service: ${ran.stderr}`);
        assert.equal(sent[0].headers.authorization, `Bearer ${key}`);
        assert.equal(JSON.parse(sent[0].body).model, 'gpt-6.2-sol');
        assert.equal(ran.code, 0, ran.stderr);
        assert.match(ran.stdout + ran.stderr, /pong from the service/);
      } finally {
        await configured.close();
      }
    });
  } finally {
    await service.close();
  }
});

test('Claude Code reads the written settings and calls the written address with the key and model',
  { timeout: 300_000 }, async () => {
    const service = await startFakeService((request) => {
      if (!request.url.startsWith('/v1/messages')) {
        return { status: 404, chunks: [JSON.stringify({ error: { message: 'not here', type: 'not_found' } })] };
      }
      const body = JSON.parse(request.body);
      return {
        headers: eventStreamHeaders,
        chunks: sse([messageStart(body.model), ...textEvents(0, 'pong from the fake'), ...messageEnd('end_turn')]),
      };
    });
    try {
      await withHome(async (home) => {
        const claudeHome = path.join(home, 'claude-home');  // not HOME's own: the tool refuses that in sandbox mode
        await fs.mkdir(claudeHome, { recursive: true });
        await fs.writeFile(path.join(claudeHome, 'settings.json'),
          JSON.stringify({ env: { ANTHROPIC_API_KEY: 'sk-ant-old', KEEP_ME: '1' }, includeCoAuthoredBy: false }));
        const model = 'claude-sonnet-4-5';
        const configured = await run(configureBin, ['claude', claudeHome, path.join(home, 'app'), `${service.origin}/v1/`,
          key, model, '--models', 'claude-opus-4-1,claude-sonnet-4-5,claude-haiku-4-5'], offlineEnv(home));
        assert.equal(configured.code, 0, configured.stderr);
        assert.deepEqual(JSON.parse(configured.stdout), { changed: true, rebuilt: false });
        const settings = JSON.parse(await fs.readFile(path.join(claudeHome, 'settings.json'), 'utf8'));
        assert.equal(settings.env.ANTHROPIC_BASE_URL, service.origin);
        assert.equal(settings.env.ANTHROPIC_API_KEY, undefined);
        assert.equal(settings.env.KEEP_ME, '1');

        const ran = await run(claudeBin, ['-p', 'say pong'], offlineEnv(home, { CLAUDE_CONFIG_DIR: claudeHome }), home);
        assert.equal(ran.code, 0, ran.stderr);
        assert.match(ran.stdout, /pong from the fake/);
        const calls = service.requests.filter((r) => r.url.startsWith('/v1/messages'));
        const main = calls.find((r) => JSON.parse(r.body).model === model);
        assert.ok(main, `a request with the written model among ${calls.map((r) => JSON.parse(r.body).model)}`);
        assert.equal(main.headers.authorization, `Bearer ${key}`);
        for (const call of calls) {
          assert.ok(['claude-opus-4-1', 'claude-sonnet-4-5', 'claude-haiku-4-5'].includes(JSON.parse(call.body).model));
        }
      });
    } finally {
      await service.close();
    }
  });
