import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { wordmarkPaths, wordmarkViewBox, wordmarkSvg } from '../src/wordmark.js';

test('the page draws the same six wordmark paths as the browser sign-in result page', async () => {
  const header = await readFile(new URL('../../signin/wordmark_paths.h', import.meta.url), 'utf8');
  const inHeader = [...header.matchAll(/^\s+"(M[^"]+)",/gm)].map((m) => m[1]);
  assert.deepEqual(wordmarkPaths, inHeader);
  assert.match(header, new RegExp(`kWordmarkViewBox = "${wordmarkViewBox}"`));
});

test('the drawn wordmark has six paths in the given colour and size', () => {
  const svg = wordmarkSvg({ fill: '#0915FF', width: 150, height: 13, extra: ' aria-hidden="true"' });
  assert.equal(svg.match(/<path fill="#0915FF"/g).length, 6);
  assert.match(svg, /^<svg [^>]*width="150" height="13" viewBox="0 0 2453 220"[^>]* aria-hidden="true">/);
});
