// The bridge's converted replies (golden files written by the C++ reply tests
// in tests/data/sse) as the real client SDKs read them: every frame sequence
// through the openai stream accumulator, every whole reply through its
// non-stream parser, and the recorded upstream bodies through the Anthropic
// SDK's stream accumulator, compared with what the bridge folds them into.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync, existsSync } from 'node:fs';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

const dir = new URL('../data/sse/', import.meta.url);
const read = (name) => readFileSync(new URL(name, dir), 'utf8');
const has = (name) => existsSync(new URL(name, dir));
const fixtures = readdirSync(dir)
  .filter((f) => f.endsWith('.sse'))
  .map((f) => f.slice(0, -'.sse'.length))
  .sort();
const terminalTypes = new Set(['response.completed', 'response.failed', 'response.incomplete']);

const replying = (body, contentType) => async () =>
  new Response(body, { status: 200, headers: { 'content-type': contentType } });
const openaiReturning = (body, contentType) =>
  new OpenAI({ apiKey: 'sk-test', baseURL: 'http://127.0.0.1:9/v1', maxRetries: 0, fetch: replying(body, contentType) });
const anthropicReturning = (body) =>
  new Anthropic({ apiKey: 'sk-test', baseURL: 'http://127.0.0.1:9', maxRetries: 0, fetch: replying(body, 'text/event-stream') });

function parseFrames(text) {
  assert.ok(text.endsWith('\n\n'), 'the stream ends with a complete frame');
  return text
    .slice(0, -2)
    .split('\n\n')
    .map((frame) => {
      const [eventLine, dataLine, ...rest] = frame.split('\n');
      assert.equal(rest.length, 0, `one event and one data line: ${frame}`);
      assert.ok(eventLine.startsWith('event: ') && dataLine.startsWith('data: '), frame);
      const data = JSON.parse(dataLine.slice('data: '.length));
      assert.equal(eventLine.slice('event: '.length), data.type, 'the event name equals the type');
      return data;
    });
}

// The SDK decorates what it returns (output_text, parsed fields); compare the wire shape.
function wireItems(output) {
  return JSON.parse(
    JSON.stringify(output, (key, value) => (key === 'parsed' || key === 'parsed_arguments' ? undefined : value)),
  );
}

for (const name of fixtures.filter((n) => has(`${n}.frames`))) {
  test(`${name}: the openai stream accumulator takes the converted frames`, async () => {
    const text = read(`${name}.frames`);
    const events = parseFrames(text);
    assert.equal(events[0].type, 'response.created');
    assert.equal(events[1].type, 'response.in_progress');
    const terminals = events.filter((e) => terminalTypes.has(e.type));
    assert.equal(terminals.length, 1, 'exactly one terminal event');
    const stream = openaiReturning(text, 'text/event-stream').responses.stream({ model: 'claude-sonnet-4-6', input: 'hi' });
    const seen = [];
    stream.on('event', (e) => seen.push(e.type));
    const final = await stream.finalResponse();
    assert.deepEqual(seen, events.map((e) => e.type));
    const terminal = terminals[0].response;
    assert.equal(final.id, terminal.id);
    assert.equal(final.status, terminal.status);
    if (events.at(-1) === terminals[0]) assert.deepEqual(wireItems(final.output), terminal.output);
    const text_parts = terminal.output
      .filter((i) => i.type === 'message')
      .flatMap((i) => i.content.map((c) => c.text))
      .join('');
    if (events.at(-1) === terminals[0]) assert.equal(final.output_text, text_parts);
  });
}

for (const name of fixtures.filter((n) => has(`${n}.response.json`))) {
  test(`${name}: the openai client parses the whole reply`, async () => {
    const expected = JSON.parse(read(`${name}.response.json`));
    const response = await openaiReturning(read(`${name}.response.json`), 'application/json').responses.create({
      model: 'claude-sonnet-4-6',
      input: 'hi',
    });
    assert.equal(response.id, expected.id);
    assert.equal(response.status, expected.status);
    assert.deepEqual(wireItems(response.output), expected.output);
    assert.deepEqual(response.usage, expected.usage);
  });
}

// Where the bridge reads an upstream body differently from the SDK, on purpose.
const sdkDifferences = {
  // Argument text that is not JSON becomes {} for the bridge; the SDK salvages
  // what its partial-JSON reader can.
  tool_calls: (message) => ({
    ...message,
    content: message.content.map((b) => (b.id === 'toolu_broken' ? { ...b, input: {} } : b)),
  }),
};

// The SDK names events by their "event:" line and drops events without one;
// the bridge goes by the data's "type", so this mixed-up body folds differently.
const readDifferently = new Set(['event_names']);

for (const name of fixtures.filter((n) => has(`${n}.collected.json`) && !readDifferently.has(n))) {
  test(`${name}: the Anthropic SDK folds the upstream body as the bridge does`, async () => {
    const collected = JSON.parse(read(`${name}.collected.json`));
    const body = read(`${name}.sse`);
    const stream = anthropicReturning(body).messages.stream({
      model: 'claude-sonnet-4-6',
      max_tokens: 64,
      messages: [{ role: 'user', content: 'hi' }],
    });
    if (!body.includes('"message_stop"')) {
      // A body cut off before message_stop: the SDK gives up, the bridge keeps
      // what arrived and reports the reply as cut short.
      await assert.rejects(stream.finalMessage(), /without producing a Message/);
      assert.ok(collected.content.length > 0);
      return;
    }
    const message = (sdkDifferences[name] ?? ((m) => m))(await stream.finalMessage());
    assert.equal(message.id, collected.id);
    assert.equal(message.stop_reason, collected.stop_reason);
    assert.deepEqual(message.content, collected.content);
    assert.equal(message.usage.output_tokens, collected.usage.output_tokens);
    assert.equal(message.usage.input_tokens, collected.usage.input_tokens);
  });
}
