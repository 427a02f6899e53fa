// The real Codex CLI pointed at the bridge, with a scripted Anthropic service:
// the first turn thinks and calls the shell tool, Codex runs it and sends the
// reasoning back, and the second upstream request carries the signed thinking
// block; the second turn answers with text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import fs from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  startFakeService, startBridge, sse, messageStart, textEvents, thinkingEvents, toolUseEvents, messageEnd,
  eventStreamHeaders,
} from './support.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const codexBin = path.join(here, 'node_modules', '.bin', 'codex');
const signature = 'sig-e2e-' + 'A'.repeat(40);
const thought = 'The user wants the marker; I will run echo.';

// Codex reads more prompt from stdin unless it is closed. A Codex that
// cannot start comes back as its error, never as a wait.
function runCodex(args, env, cwd) {
  return new Promise((resolve) => {
    const child = spawn(codexBin, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => { stdout += d; });
    child.stderr.on('data', (d) => { stderr += d; });
    const timer = setTimeout(() => child.kill('SIGTERM'), 240_000);
    child.on('error', (e) => {
      clearTimeout(timer);
      resolve({ code: null, stdout, stderr: `Codex did not start: ${e.message}` });
    });
    child.on('close', (code) => { clearTimeout(timer); resolve({ code, stdout, stderr }); });
  });
}

test('codex exec runs a tool through the bridge and replays the signed thinking', { timeout: 300_000 }, async () => {
  // scripts/setup installs it (npm ci in tests/e2e); without it this test says so at once.
  assert.ok(existsSync(codexBin), `the Codex CLI is missing (${codexBin}): run scripts/setup`);
  const messages = [];
  const service = await startFakeService((request) => {
    if (request.url !== '/v1/messages') {
      return { status: 404, chunks: [JSON.stringify({ error: { message: 'not here', type: 'not_found' } })] };
    }
    const body = JSON.parse(request.body);
    messages.push(body);
    if (messages.length === 1) {
      const shell = body.tools.find((t) => t.name.includes('exec_command') || t.name === 'shell');
      const input = shell.name.includes('exec_command') ? { cmd: 'echo vorn-e2e-marker' }
        : { command: ['bash', '-lc', 'echo vorn-e2e-marker'] };
      return {
        headers: eventStreamHeaders,
        chunks: sse([messageStart(), ...thinkingEvents(0, thought, signature),
          ...toolUseEvents(1, 'toolu_e2e_1', shell.name, input), ...messageEnd('tool_use')]),
      };
    }
    return {
      headers: eventStreamHeaders,
      chunks: sse([messageStart(), ...textEvents(0, 'The marker was printed.'), ...messageEnd('end_turn')]),
    };
  });
  let bridge;
  const home = await fs.mkdtemp(path.join(os.tmpdir(), 'vorn-codex-e2e-'));
  try {
    bridge = await startBridge(service.origin);
    const codexHome = path.join(home, '.codex');
    const work = path.join(home, 'work');
    await fs.mkdir(codexHome);
    await fs.mkdir(work);
    await fs.writeFile(path.join(codexHome, 'config.toml'), [
      'model = "claude-sonnet-4-6"',
      'model_provider = "vorn"',
      'check_for_update_on_startup = false',
      '[model_providers.vorn]',
      'name = "vorn"',
      `base_url = "${bridge.address}"`,
      'wire_api = "responses"',
      'experimental_bearer_token = "sk-e2e"',
      'request_max_retries = 0',
      'stream_max_retries = 0',
      '',
    ].join('\n'));
    const env = {
      PATH: process.env.PATH,
      HOME: home,
      CODEX_HOME: codexHome,
      // Anything that would leave this computer goes to a closed local port.
      HTTPS_PROXY: 'http://127.0.0.1:9',
      HTTP_PROXY: 'http://127.0.0.1:9',
      NO_PROXY: '127.0.0.1,localhost',
    };
    const result = await runCodex(['exec', '--skip-git-repo-check', '--dangerously-bypass-approvals-and-sandbox',
      'Print the marker with the shell tool.'], env, work);
    assert.equal(result.code, 0, result.stderr);
    assert.match(result.stdout + result.stderr, /The marker was printed\./);

    assert.equal(messages.length, 2, 'two upstream turns');
    const second = messages[1];
    const assistant = second.messages.filter((m) => m.role === 'assistant').at(-1);
    const blocks = Array.isArray(assistant.content) ? assistant.content : [];
    const thinking = blocks.find((b) => b.type === 'thinking');
    assert.ok(thinking, 'the second request carries the thinking block');
    assert.equal(thinking.signature, signature);
    assert.equal(thinking.thinking, thought);
    const toolUse = blocks.find((b) => b.type === 'tool_use');
    assert.equal(toolUse.id, 'toolu_e2e_1');
    const results = second.messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
      .filter((b) => b.type === 'tool_result');
    assert.equal(results.length, 1);
    assert.equal(results[0].tool_use_id, 'toolu_e2e_1');
    assert.match(JSON.stringify(results[0].content), /vorn-e2e-marker/);
  } finally {
    await bridge?.close();
    await service.close();
    await fs.rm(home, { recursive: true, force: true });
  }
});
