import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, failureText } from '../src/html.js';

test('escapeHtml makes every markup character literal, ampersands first', () => {
  const cases = [
    ['plain', 'plain'],
    ['a & b', 'a &amp; b'],
    ['<script>x</script>', '&lt;script&gt;x&lt;/script&gt;'],
    [`"double" 'single'`, '&quot;double&quot; &#39;single&#39;'],
    ['&lt;', '&amp;lt;'],
    ['워크스페이스 <R&D>', '워크스페이스 &lt;R&amp;D&gt;'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [12, '12'],
  ];
  for (const [input, expected] of cases) assert.equal(escapeHtml(input), expected, JSON.stringify(input));
});

test('a command error stays as it came; the page own failures read "Error: "', () => {
  assert.equal(failureText('no_account'), 'no_account');
  assert.equal(failureText(''), '');
  assert.equal(failureText(new Error('no jwt')), 'Error: no jwt');
});
