// The peer clients this suite drives are installed and load.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import OpenAI from 'openai';
import Anthropic from '@anthropic-ai/sdk';

test('peer clients are installed', () => {
  assert.equal(typeof OpenAI, 'function');
  assert.equal(typeof Anthropic, 'function');
  const version = execFileSync(new URL('./node_modules/.bin/codex', import.meta.url).pathname, ['--version'], {
    encoding: 'utf8',
  });
  assert.match(version, /codex/i);
});
