// Shared pieces of the end-to-end tests: a scripted Anthropic Messages service
// on 127.0.0.1 that records every request, the bridge tool started against
// it, and builders for the upstream event streams.
import http from 'node:http';
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

export const buildDir = process.env.VORN_BUILD_DIR;

// One of our programs to start: the Linux build's, or the Windows build's under
// Wine when VORN_WINE (the Wine loader) and VORN_WINDOWS_BUILD_DIR are set
// (scripts/build-windows). Fakes stay the Linux build's.
export function ourProgram(name, args) {
  const wine = process.env.VORN_WINE;
  const windowsDir = process.env.VORN_WINDOWS_BUILD_DIR;
  if (wine && windowsDir) return { file: wine, args: [path.join(windowsDir, `${name}.exe`), ...args] };
  return { file: path.join(buildDir, name), args };
}

// script(request, index) returns { status, headers, chunks } or a promise of it.
export async function startFakeService(script) {
  const requests = [];
  const server = http.createServer(async (req, res) => {
    const parts = [];
    for await (const part of req) parts.push(part);
    const body = Buffer.concat(parts).toString('utf8');
    const record = { method: req.method, url: req.url, headers: req.headers, body };
    requests.push(record);
    const reply = await script(record, requests.length - 1);
    res.writeHead(reply.status ?? 200, reply.headers ?? { 'content-type': 'application/json' });
    for (const chunk of reply.chunks ?? []) res.write(chunk);
    res.end();
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

// Starts tools/vorn-fake-web, the scripted web service (script format of
// FakeWebService::load_script). `requests()` lists what it received;
// `script(next)` replaces its routes while it runs.
export async function startFakeWeb(script) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'vorn-e2e-web-'));
  const file = path.join(dir, 'script.json');
  writeFileSync(file, JSON.stringify(script));
  const child = spawn(path.join(buildDir, 'vorn-fake-web'), ['0', file], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const [line] = await once(lines, 'line');
  const origin = line.match(/http:\/\/127\.0\.0\.1:\d+/)[0];
  return {
    origin,
    async requests() { return (await fetch(`${origin}/__fake/requests`)).json(); },
    async script(next) {
      const reply = await fetch(`${origin}/__fake/script`, { method: 'POST', body: JSON.stringify(next) });
      if (!reply.ok) throw new Error(`script refused: ${await reply.text()}`);
    },
    stop: () => { child.kill(); rmSync(dir, { recursive: true, force: true }); },
  };
}

// Starts tools/vorn-bridge against an origin; resolves with its base address,
// or rejects with the reason when the bridge cannot start or ends first.
export async function startBridge(origin) {
  const bridge = ourProgram('vorn-bridge', [origin]);
  const child = spawn(bridge.file, bridge.args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const command = [bridge.file, ...bridge.args].join(' ');
  const address = await new Promise((resolve, reject) => {
    lines.once('line', resolve);
    child.once('error', (e) => reject(new Error(`the bridge (${command}) did not start: ${e.message}`)));
    lines.once('close', () => reject(new Error(`the bridge (${command}) ended before it printed its address`)));
  });
  return {
    address,
    close: async () => {
      child.stdin.end();
      if (child.exitCode === null) await once(child, 'exit');
    },
  };
}

export function sse(events) {
  return events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`);
}

export function messageStart(model = 'claude-sonnet-4-6') {
  return {
    type: 'message_start',
    message: { id: 'msg_e2e', type: 'message', role: 'assistant', model, content: [], stop_reason: null,
      usage: { input_tokens: 12, output_tokens: 1 } },
  };
}

export function textEvents(index, text) {
  return [
    { type: 'content_block_start', index, content_block: { type: 'text', text: '' } },
    { type: 'content_block_delta', index, delta: { type: 'text_delta', text } },
    { type: 'content_block_stop', index },
  ];
}

export function thinkingEvents(index, thinking, signature) {
  return [
    { type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '' } },
    { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking } },
    { type: 'content_block_delta', index, delta: { type: 'signature_delta', signature } },
    { type: 'content_block_stop', index },
  ];
}

export function toolUseEvents(index, id, name, input) {
  const json = JSON.stringify(input);
  return [
    { type: 'content_block_start', index, content_block: { type: 'tool_use', id, name, input: {} } },
    { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: json.slice(0, 5) } },
    { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: json.slice(5) } },
    { type: 'content_block_stop', index },
  ];
}

export function messageEnd(stopReason, outputTokens = 7) {
  return [
    { type: 'message_delta', delta: { stop_reason: stopReason, stop_sequence: null }, usage: { output_tokens: outputTokens } },
    { type: 'message_stop' },
  ];
}

export const eventStreamHeaders = { 'content-type': 'text/event-stream' };
