// The openai SDK talking to the bridge, which talks to a scripted Anthropic
// service: streamed, whole, and the SDK's own stream accumulator.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import OpenAI from 'openai';
import { startFakeService, startBridge, sse, messageStart, textEvents, messageEnd, eventStreamHeaders }
  from './support.mjs';

const reply = [messageStart(), ...textEvents(0, 'Hello from Claude'), ...messageEnd('end_turn')];
const whole = {
  id: 'msg_e2e', type: 'message', role: 'assistant', model: 'claude-sonnet-4-6',
  content: [{ type: 'text', text: 'Hello from Claude' }], stop_reason: 'end_turn',
  usage: { input_tokens: 12, output_tokens: 7 },
};

let service;
let bridge;
let client;

before(async () => {
  service = await startFakeService((request) => {
    const body = JSON.parse(request.body);
    if (request.url === '/v1/responses') {
      return { chunks: [JSON.stringify({ id: 'resp_from_service', object: 'response', status: 'completed', output: [] })] };
    }
    if (body.stream) return { headers: eventStreamHeaders, chunks: sse(reply) };
    return { chunks: [JSON.stringify(whole)] };
  });
  bridge = await startBridge(service.origin);
  client = new OpenAI({ apiKey: 'sk-e2e', baseURL: bridge.address, maxRetries: 0 });
});

after(async () => {
  await bridge?.close();
  await service?.close();
});

test('a whole reply comes back as one Responses object', async () => {
  const response = await client.responses.create({ model: 'claude-sonnet-4-6', input: 'Say hello' });
  assert.equal(response.status, 'completed');
  assert.equal(response.output_text, 'Hello from Claude');
  const upstream = service.requests.at(-1);
  assert.equal(upstream.url, '/v1/messages');
  assert.equal(upstream.headers.authorization, 'Bearer sk-e2e');
  assert.equal(upstream.headers['anthropic-version'], '2023-06-01');
});

test('a streamed reply arrives as Responses events', async () => {
  const stream = await client.responses.create({ model: 'claude-sonnet-4-6', input: 'Say hello', stream: true });
  const types = [];
  let text = '';
  for await (const event of stream) {
    types.push(event.type);
    if (event.type === 'response.output_text.delta') text += event.delta;
  }
  assert.equal(types[0], 'response.created');
  assert.equal(types.at(-1), 'response.completed');
  assert.equal(text, 'Hello from Claude');
});

test('the SDK accumulator builds the final response from the stream', async () => {
  const runner = client.responses.stream({ model: 'claude-sonnet-4-6', input: 'Say hello' });
  const final = await runner.finalResponse();
  assert.equal(final.status, 'completed');
  assert.equal(final.output_text, 'Hello from Claude');
});

test('other models pass through to the service unchanged', async () => {
  const before = service.requests.length;
  const response = await client.responses.create({ model: 'gpt-5', input: 'x' });
  assert.equal(response.id, 'resp_from_service');
  const forwarded = service.requests[before];
  assert.equal(forwarded.url, '/v1/responses');
  assert.equal(JSON.parse(forwarded.body).model, 'gpt-5');
});
