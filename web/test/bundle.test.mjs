// The built files as the window serves them: the bundle runs in a document made from the
// built index.html, over a recording launcherShell.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { pathToFileURL } from 'node:url';
import { JSDOM } from 'jsdom';
import { settle } from './harness.mjs';

const webDir = new URL('..', import.meta.url).pathname;

test('the build writes the four files; the bundle names the configured host and starts the page', async (t) => {
  const out = await mkdtemp(join(tmpdir(), 'kelmor-web-'));
  t.after(() => rm(out, { recursive: true, force: true }));
  await promisify(execFile)(process.execPath, [join(webDir, 'build.mjs'), '--out', out, '--host', 'accounts.example.test']);

  const html = await readFile(join(out, 'index.html'), 'utf8');
  const dom = new JSDOM(html);
  const doc = dom.window.document;
  assert.equal(doc.documentElement.lang, 'en');
  assert.equal(doc.title, 'KELMOR');
  assert.equal(doc.characterSet, 'UTF-8');
  assert.equal(doc.querySelector('meta[name=viewport]').content, 'width=device-width, initial-scale=1.0');
  const scripts = doc.querySelectorAll('script');
  assert.equal(scripts.length, 1);
  assert.equal(scripts[0].type, 'module');
  assert.equal(scripts[0].getAttribute('src'), '/assets/index-c_jUt6vC.js');
  assert.ok(scripts[0].hasAttribute('crossorigin'));
  const sheets = doc.querySelectorAll('link');
  assert.equal(sheets.length, 1, 'one style sheet and no icon link');
  assert.equal(sheets[0].getAttribute('href'), '/assets/index-DlO_B880.css');
  assert.ok(sheets[0].hasAttribute('crossorigin'));
  assert.equal(doc.querySelector('meta[http-equiv]'), null);
  assert.equal(doc.body.innerHTML.trim(), '<div id="app"></div>');

  const svg = await readFile(join(out, 'Logo_Kelmor.svg'), 'utf8');
  assert.match(svg, /viewBox="0 0 2453 220"/);
  assert.equal(svg.match(/<path fill="#fff"/g).length, 6);
  const css = await readFile(join(out, 'assets/index-DlO_B880.css'), 'utf8');
  assert.match(css, /--blue:\s*#0915ff/);

  const bundlePath = join(out, 'assets/index-c_jUt6vC.js');
  const bundle = await readFile(bundlePath, 'utf8');
  assert.ok(bundle.includes('accounts.example.test'));
  assert.ok(bundle.indexOf('launcherShell') < bundle.indexOf('modulepreload'), 'the shell API comes first');
  assert.ok(bundle.indexOf('modulepreload') < bundle.indexOf('engine-status'));

  const calls = [];
  const handlers = new Map();
  dom.window.launcherShell = {
    invoke: (command, args) => {
      calls.push(command);
      return command === 'open_signup' ? Promise.reject('no browser') : Promise.resolve(null);
    },
    listen: (event, handler) => (handlers.set(event, handler), Promise.resolve()),
    setTitle: (title) => (calls.push(`title ${title}`), Promise.resolve()),
  };
  // The page's intervals would keep this process alive: record them instead.
  const intervals = [];
  const realSetInterval = globalThis.setInterval;
  globalThis.setInterval = (fn, ms) => intervals.push(ms);
  globalThis.window = dom.window;
  globalThis.document = doc;
  t.after(() => {
    globalThis.setInterval = realSetInterval;
    delete globalThis.window;
    delete globalThis.document;
  });
  await import(pathToFileURL(bundlePath).href);
  await settle();
  assert.equal(handlers.size, 7);
  assert.deepEqual(intervals, [300_000, 600_000]);
  assert.deepEqual(calls, ['check_update', 'app_version', 'title KELMOR 런처']);
  doc.getElementById('email').click();
  doc.getElementById('su-web').click();
  await settle();
  assert.equal(doc.getElementById('msg').textContent, '브라우저를 열지 못했습니다. accounts.example.test 에서 회원가입해 주세요.');
  handlers.get('engine-status')({ event: 'engine-status', id: 1, payload: { loggedIn: true, orgLocale: 'en' } });
  assert.equal(doc.getElementById('logout').textContent, 'Log out');
  assert.equal(calls.at(-1), 'check_update');
  assert.ok(calls.includes('title KELMOR Launcher'));
});
