// A page over a fake window shell and a fake clock, in jsdom.
import { JSDOM } from 'jsdom';
import { createPage, startPage } from '../src/page.js';
import { uiTexts } from '../src/texts.js';

// Lets every promise callback that is ready run.
export const settle = () => new Promise((resolve) => setImmediate(resolve));

// Records every call the page makes; a test answers or fails pending calls, or sets a
// responder that answers a command at once.
export function createFakeShell(responders = {}) {
  const calls = [];
  const log = [];
  const titles = [];
  const handlers = new Map();
  const shell = {
    calls,
    log,
    titles,
    responders: { ...responders },
    invoke(command, args) {
      log.push(`invoke ${command}`);
      return new Promise((resolve, reject) => {
        const call = { command, args, resolve, reject, settled: false };
        call.answer = (value) => { call.settled = true; resolve(value); };
        call.fail = (error) => { call.settled = true; reject(error); };
        calls.push(call);
        const responder = shell.responders[command];
        if (responder) responder(call);
      });
    },
    listen(event, handler) {
      log.push(`listen ${event}`);
      handlers.set(event, handler);
      return Promise.resolve(() => {});
    },
    getCurrentWindow() {
      return {
        setTitle(title) {
          log.push(`setTitle ${title}`);
          titles.push(title);
          return Promise.resolve();
        },
      };
    },
    emit(event, payload) {
      const handler = handlers.get(event);
      if (!handler) throw new Error(`no handler for ${event}`);
      handler({ event, id: 7, payload });
    },
    callsOf(command) {
      return calls.filter((call) => call.command === command);
    },
    // The one unanswered call of a command.
    pending(command) {
      const open = calls.filter((call) => call.command === command && !call.settled);
      if (open.length !== 1) throw new Error(`${open.length} pending ${command} calls`);
      return open[0];
    },
  };
  return shell;
}

export const answerWith = (value) => (call) => call.answer(value);
export const failWith = (error) => (call) => call.fail(error);

// setTimeout/setInterval on a clock that moves only when a test says so.
export function createClock() {
  let now = 0;
  let nextId = 1;
  const timers = [];
  return {
    setTimeout(fn, ms) {
      timers.push({ id: nextId, at: now + ms, fn });
      return nextId++;
    },
    setInterval(fn, ms) {
      timers.push({ id: nextId, at: now + ms, fn, every: ms });
      return nextId++;
    },
    async advance(ms) {
      await settle();
      const end = now + ms;
      for (;;) {
        timers.sort((a, b) => a.at - b.at || a.id - b.id);
        const timer = timers[0];
        if (!timer || timer.at > end) break;
        now = timer.at;
        if (timer.every) timer.at += timer.every;
        else timers.shift();
        timer.fn();
        await settle();
      }
      now = end;
      await settle();
    },
  };
}

// Starts a page; by default the start-up calls answer at once (no update, version 1.3.7).
export async function startTestPage({ responders } = {}) {
  const dom = new JSDOM('<!doctype html><html lang="en"><body><div id="app"></div></body></html>');
  const shell = createFakeShell(
    responders ?? { check_update: answerWith(null), app_version: answerWith('1.3.7') },
  );
  const clock = createClock();
  const page = createPage({ shell, document: dom.window.document, window: dom.window, timers: clock });
  startPage(page);
  await settle();
  const doc = dom.window.document;
  return {
    dom,
    doc,
    page,
    shell,
    clock,
    state: page.state,
    $: (selector) => doc.querySelector(selector),
    text: (selector) => doc.querySelector(selector)?.textContent,
    click: async (selector) => {
      const element = typeof selector === 'string' ? doc.querySelector(selector) : selector;
      if (!element) throw new Error(`nothing at ${selector}`);
      element.click();
      await settle();
    },
    type: (selector, value) => {
      doc.querySelector(selector).value = value;
    },
    pressEnter: async (selector) => {
      doc.querySelector(selector).dispatchEvent(new dom.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      await settle();
    },
    // A keydown on the focused element (the body when nothing has the focus); true when the
    // page kept the key's default action from happening.
    pressKey: async (key, options = {}) => {
      const event = new dom.window.KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...options });
      (doc.activeElement ?? doc.body).dispatchEvent(event);
      await settle();
      return event.defaultPrevented;
    },
    emit: async (event, payload) => {
      shell.emit(event, payload);
      await settle();
    },
  };
}

// The text of a key in a language, as the page shows it.
export const tr = (key, locale = 'ko') => uiTexts[key][locale];

// A signed-in status screen: an engine-status with loggedIn and the given fields.
export async function startOnStatusScreen(status = {}, options) {
  const t = await startTestPage(options);
  await t.emit('engine-status', { evt: 'status', loggedIn: true, ...status });
  return t;
}
