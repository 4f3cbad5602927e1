// What the page's end-to-end tests share: the fake account service on the development
// launcher's address, the dev engine's scripted event lines, and page helpers.
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Desktop, Launcher, artifactsDir, eventBound, launcherPath, waitUntil } from "./lib/launcher.mjs";
import { engineSays } from "./engine_support.mjs";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const testCa = fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "ca.pem"));

// kelmor-launcher-dev signs in against https://127.0.0.1 on the port it was built with.
export const accountServicePort = Number(process.env.KELMOR_DEV_ACCOUNT_SERVICE_PORT ?? 47801);
export const updateHostPort = Number(process.env.KELMOR_DEV_UPDATE_HOST_PORT ?? 47802);

export class AccountService {
  static async start() {
    const binary = path.resolve(path.dirname(launcherPath), "..", "tools", "fake_account_service", "kelmor-fake-account-service");
    if (!fs.existsSync(binary)) throw new Error(`the fake account service is not built: ${binary}`);
    const service = new AccountService();
    service.output = "";
    service.process = spawn(binary, ["--port", String(accountServicePort)], { stdio: ["ignore", "pipe", "pipe"] });
    service.exit = new Promise((resolve) => service.process.once("exit", resolve));
    for (const stream of [service.process.stdout, service.process.stderr]) stream.on("data", (d) => (service.output += d));
    await waitUntil("the fake account service", eventBound, () => {
      if (service.process.exitCode !== null) throw new Error(`fake account service ended: ${service.output}`);
      return /listening on/.test(service.output);
    });
    return service;
  }

  // The last code the service "mailed" to this address.
  async lastCode(email) {
    const body = await new Promise((resolve, reject) => {
      const url = `https://127.0.0.1:${accountServicePort}/dev/last-code?email=${encodeURIComponent(email)}`;
      https
        .get(url, { ca: testCa, timeout: eventBound }, (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve(text));
        })
        .on("error", reject);
    });
    return JSON.parse(body).code;
  }

  // Ends the service and waits until it has, so its port is free for the next test.
  async stop() {
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    this.process.kill("SIGTERM");
    if (await Promise.race([this.exit.then(() => true), new Promise((r) => setTimeout(r, 3000, false))])) return;
    this.process.kill("SIGKILL");
    await this.exit;
  }
}

// kelmor-launcher-dev asks its update host for updates at start. When an update host
// of another test listens there, the launcher would replace the built executable with the
// update it offers, so these tests refuse to start it then.
export async function assertNoUpdateHost() {
  const listening = await new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port: updateHostPort });
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
    // A connection on the loopback is answered at once, either way; one that hangs is taken
    // for a host, so that nothing is started against it.
    socket.setTimeout(eventBound, () => (socket.destroy(), resolve(true)));
  });
  if (listening) throw new Error(`an update host listens on 127.0.0.1:${updateHostPort}; the development launcher would update itself`);
}

// A dev engine script file: [trigger, event object or raw line] pairs.
export function writeEngineScript(home, lines) {
  const file = path.join(home, "engine-script.txt");
  const text = lines.map(([trigger, line]) => `${trigger} ${typeof line === "string" ? line : JSON.stringify(line)}`).join("\n");
  fs.writeFileSync(file, `${text}\n`);
  return file;
}

// Runs in the page: every shown element with text of its own (and every shown input) under the
// screen, the reject dialog and the notices, checked against its own box and against each box
// around it that hides what sticks out. Scrolling lists (the workspace menu, the notice stack)
// may hide what is scrolled away; they are not counted as cutting.
function textsThatDoNotFit() {
  const name = (e) => (e.id ? "#" + e.id : "." + [...e.classList].join(".")) + " " + JSON.stringify((e instanceof HTMLInputElement ? e.value : e.textContent).slice(0, 40));
  const cuts = (style) => ["hidden", "clip"].includes(style.overflowX) || ["hidden", "clip"].includes(style.overflowY);
  const problems = [];
  const check = (e, what) => {
    if (e.clientWidth > 0 && e.scrollWidth > e.clientWidth + 1) problems.push(`${what}: ${e.scrollWidth} px wide in ${e.clientWidth}`);
    const style = getComputedStyle(e);
    if (cuts(style) && e.clientHeight > 0 && e.scrollHeight > e.clientHeight + 1) problems.push(`${what}: ${e.scrollHeight} px high in ${e.clientHeight}`);
    const r = e.getBoundingClientRect();
    for (let box = e.parentElement; box && box !== document.body; box = box.parentElement) {
      if (!cuts(getComputedStyle(box))) continue;
      const b = box.getBoundingClientRect();
      if (r.left < b.left - 1 || r.right > b.right + 1 || r.top < b.top - 1 || r.bottom > b.bottom + 1) {
        problems.push(`${what}: cut by ${name(box)}`);
        break;
      }
    }
  };
  for (const e of document.querySelectorAll("#app *, #reject-modal *, #notice-stack *")) {
    if (!e.getClientRects().length) continue;
    if (e instanceof HTMLInputElement) {
      check(e, name(e));
      if (e.placeholder) {
        // The placeholder in the field's own box and font: shown for a moment as its value
        // (a password field as plain text, or it would measure dots).
        const [typed, type] = [e.value, e.type];
        e.type = "text";
        e.value = e.placeholder;
        check(e, name(e) + " (placeholder)");
        e.type = type;
        e.value = typed;
      }
    } else if ([...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim())) {
      check(e, name(e));
    }
  }
  return problems;
}

// Runs in the page: the shown elements that stick out of the 420 x 640 window.
function elementsOutsideWindow() {
  return [...document.querySelectorAll("#app *, #reject-modal *, #notice-stack *")]
    .filter((e) => e.getClientRects().length)
    .filter((e) => {
      // Inside a scrolling list only the part that the list shows counts.
      let r = e.getBoundingClientRect();
      const list = e.parentElement?.closest("#notice-stack, .ws-combo-menu");
      if (list) {
        const c = list.getBoundingClientRect();
        r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
        if (r.top >= r.bottom) return false;
      }
      return r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5;
    })
    .filter((e) => !e.closest(".ws-combo-menu[hidden]"))
    .map((e) => e.id || e.className);
}

// Runs in the page: what is wrong with where the focus is, or "" when the focused element is
// in view and not covered by another element at its centre.
function focusProblem() {
  const name = (e) => (e.id ? "#" + e.id : e.tagName.toLowerCase() + [...e.classList].map((c) => "." + c).join(""));
  const focused = document.activeElement;
  if (!focused || focused === document.body) return "nothing has the focus";
  const r = focused.getBoundingClientRect();
  const [x, y] = [r.left + r.width / 2, r.top + r.height / 2];
  if (r.width === 0 || r.height === 0 || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return `${name(focused)} is out of view`;
  const top = document.elementFromPoint(x, y);
  return top && focused.contains(top) ? "" : `${name(focused)} is covered by ${top ? name(top) : "nothing"}`;
}

const axeSource = fs.readFileSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "node_modules", "axe-core", "axe.min.js"), "utf8");

// Runs axe-core on the page as it shows now (injected over the DevTools protocol the first
// time) and answers its violations, each with its rule, impact and the elements it names;
// the colour-contrast rule's elements carry their colours and ratio.
export async function axeViolations(launcher) {
  if (!(await launcher.evaluate("typeof window.axe === 'object'"))) await launcher.evaluate(`${axeSource}\n;true`);
  return launcher.evaluate(`axe.run(document, { resultTypes: ["violations"] }).then((results) =>
    results.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => {
        const contrast = [...n.any, ...n.all].find((check) => check.data && check.data.contrastRatio !== undefined);
        return { target: n.target.join(" "), text: n.html.slice(0, 120), contrast: contrast ? contrast.data : undefined };
      }),
    })))`);
}

// Page helpers over a connected Launcher.
export function pageOf(launcher) {
  const js = (value) => JSON.stringify(value);
  return {
    text: (selector) => launcher.evaluate(`document.querySelector(${js(selector)})?.textContent ?? null`),
    exists: (selector) => launcher.evaluate(`!!document.querySelector(${js(selector)})`),
    visible: (selector) =>
      launcher.evaluate(`(() => { const e = document.querySelector(${js(selector)}); return !!e && e.getClientRects().length > 0; })()`),
    texts: (selector) => launcher.evaluate(`[...document.querySelectorAll(${js(selector)})].map((e) => e.textContent)`),
    waitText: (selector, expected, timeoutMs = eventBound) =>
      launcher.waitFor(`document.querySelector(${js(selector)})?.textContent === ${js(expected)}`, timeoutMs),
    waitFor: (selector, timeoutMs = eventBound) => launcher.waitFor(`!!document.querySelector(${js(selector)})`, timeoutMs),
    waitGone: (selector, timeoutMs = eventBound) => launcher.waitFor(`!document.querySelector(${js(selector)})`, timeoutMs),
    // Waits until the page's finite animations and transitions have finished.
    stillness: () =>
      launcher.evaluate(`Promise.all(document.getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => null))).then(() => true)`),
    // Lets the page's finite animations and transitions finish, then keeps the page as rendered.
    shot: async (name) => {
      await pageOf(launcher).stillness();
      return launcher.screenshot(path.join(artifactsDir, `${name}.png`));
    },
    // Text that does not fit the box that shows it: wider than its box (spilling over, or cut
    // by an ellipsis or a hidden overflow alike), or cut off by a box around it that hides its
    // overflow; an input counts with its value and with its placeholder. As readable lines.
    overflowing: () => launcher.evaluate(`(${textsThatDoNotFit})()`),
    // Elements that stick out of the 420 x 640 window.
    outsideWindow: () => launcher.evaluate(`(${elementsOutsideWindow})()`),
    // "" when the focused element can be seen, else what is wrong.
    focusProblem: () => launcher.evaluate(`(${focusProblem})()`),
    focusedId: () => launcher.evaluate("document.activeElement?.id ?? null"),
    // Puts each text into the element that `selector` finds, in turn, and gives for each the
    // problems that the two checks above find then and the element's height; the element's own
    // text comes back after.
    measureIn: (selector, texts) =>
      launcher.evaluate(`((selector, texts) => {
        const element = document.querySelector(selector);
        if (!element) throw new Error("no element matches " + selector);
        const own = element.textContent;
        const found = texts.map((text) => {
          element.textContent = text;
          const problems = [...(${textsThatDoNotFit})(), ...(${elementsOutsideWindow})().map((e) => e + ": outside the window")];
          return { problems, height: element.getBoundingClientRect().height };
        });
        element.textContent = own;
        return found;
      })(${js(selector)}, ${js(texts)})`),
  };
}

// An HTTPS stand-in on a fixed loopback port (the account service's or the update host's of
// the development launcher), with the test CA's server certificate. Every request is recorded;
// a test may hold the answers to one path back, so that it sees the launcher's call while it
// still runs, and then let them go.
export class HoldingHttps {
  // answer(path, body, request) gives { status, json } or { status, body, type }.
  static async start(port, answer) {
    const server = new HoldingHttps();
    server.answer = answer;
    server.requests = [];
    server.holding = new Map();
    server.server = https.createServer({ cert: fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "server.pem")), key: fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "server.key")) }, (req, res) => {
      let text = "";
      req.setEncoding("utf8");
      req.on("data", (d) => (text += d));
      req.on("end", () => server.receive(req, res, text));
    });
    // The previous test's stand-in on this fixed port may still be ending; the port is free
    // once it has.
    await waitUntil(`127.0.0.1:${port} to be free`, eventBound, () =>
      new Promise((resolve, reject) => {
        const settle = (listening) => {
          server.server.off("error", failed).off("listening", settle);
          resolve(listening === undefined);
        };
        const failed = (error) => {
          if (error.code !== "EADDRINUSE") return reject(Object.assign(error, { fatal: true }));
          settle(false);
        };
        server.server.once("error", failed).once("listening", settle);
        server.server.listen(port, "127.0.0.1");
      }),
    );
    return server;
  }

  receive(req, res, text) {
    const where = new URL(req.url, "https://127.0.0.1");
    let body = null;
    try {
      body = text ? JSON.parse(text) : null;
    } catch {}
    const request = { method: req.method, path: where.pathname, query: where.search, body, closed: false, respond: (reply) => this.respond(res, reply) };
    res.once("close", () => (request.closed = true));
    this.requests.push(request);
    const held = this.holding.get(request.path);
    if (held) held.push(request);
    else request.respond(this.answer(request.path, body, request));
  }

  respond(res, reply) {
    if (res.writableEnded || res.destroyed) return;
    const payload = reply.json !== undefined ? JSON.stringify(reply.json) : (reply.body ?? "");
    res.writeHead(reply.status ?? 200, { "content-type": reply.type ?? "application/json", "content-length": Buffer.byteLength(payload) });
    res.end(payload);
  }

  // From now on the requests to `where` wait until release(where).
  hold(where) {
    if (!this.holding.has(where)) this.holding.set(where, []);
  }

  // The requests to `where` that wait, once there are `count` of them.
  held(where, count = 1, timeoutMs = eventBound) {
    return waitUntil(`${count} held request(s) to ${where}`, timeoutMs, () => {
      const waiting = this.holding.get(where) ?? [];
      return waiting.length >= count ? waiting.slice() : null;
    }, 20);
  }

  // Answers the waiting requests to `where` (with `reply`, else as usual) and stops holding.
  release(where, reply) {
    const waiting = this.holding.get(where) ?? [];
    this.holding.delete(where);
    for (const request of waiting) request.respond(reply ?? this.answer(request.path, request.body, request));
  }

  count(where) {
    return this.requests.filter((r) => r.path === where).length;
  }

  async stop() {
    for (const where of [...this.holding.keys()]) this.release(where, { status: 503, json: { error: "stopped" } });
    this.server.closeAllConnections?.();
    await new Promise((resolve) => this.server.close(resolve));
  }
}

// The account service as the page's tests need it: a code per request that voids the earlier
// one, any address signs in with the password "right-password", an address beginning with
// "nobody" has no account, and Apple sign-in is not configured.
export const rightPassword = "right-password";
export async function startAccountService() {
  const codes = new Map();
  let next = 314159;
  const signedIn = (email) => ({ status: 200, json: { jwt: `jwt-for-${email}`, user: { email, name: null }, password_set: false } });
  const service = await HoldingHttps.start(accountServicePort, (where, body) => {
    const email = body?.email;
    switch (where) {
      case "/api/auth/email/request":
        codes.set(email, String((next += 271828) % 900000 + 100000));
        return { json: {} };
      case "/api/auth/email/verify":
        return codes.get(email) === body?.code ? signedIn(email) : { status: 400, json: { error: "invalid_code" } };
      case "/api/auth/password/login":
        if (String(email).startsWith("nobody")) return { status: 404, json: { error: "no_account" } };
        return body?.password === rightPassword ? signedIn(email) : { status: 401, json: { error: "wrong_password" } };
      case "/api/auth/apple/start":
        return { json: { configured: false } };
      default:
        return { status: 404, json: { error: "not_found" } };
    }
  });
  service.codeFor = (email) => codes.get(email);
  return service;
}

// The update host: `manifest` (an object, or null for a 404) at the manifest's path, and the
// bytes of `download` at every other path.
export const manifestPath = "/launcher/portable-latest.json";
export async function startUpdateHost() {
  const host = await HoldingHttps.start(updateHostPort, (where) => {
    if (where !== manifestPath) return { body: host.download, type: "application/octet-stream" };
    return host.manifest ? { json: host.manifest } : { status: 404, body: "<html>not found</html>", type: "text/html" };
  });
  host.manifest = null;
  host.download = "far too small to be a launcher";
  return host;
}

// Logs out with a click on #logout (or with `press`, another way to press it) and waits until
// the log-out is over. Its answer and the engine's status after it reach the page in either
// order, and each draws the sign-in screen unless it shows already: the screen is drawn once
// when the answer came first, and twice when the status did. Until then a click on the screen
// may be undone by the second drawing. Resolves with each drawing's language and the page's
// language at that moment.
export async function logOut(launcher, press = () => launcher.click("#logout")) {
  await launcher.evaluate(`(() => {
    window.__signInDraws = [];
    window.__drawsBeforeStatus = undefined;
    if (window.__logOutWatched) return true;
    window.__logOutWatched = true;
    const app = document.querySelector("#app");
    new MutationObserver(() => {
      const screen = app.querySelector(":scope > .login");
      if (!screen || screen === window.__lastSignIn) return;
      window.__lastSignIn = screen;
      window.__signInDraws.push({ screen: screen.lang, page: document.documentElement.lang });
    }).observe(app, { childList: true });
    // Runs after the page's own handler, in the same task: the drawings counted here are those
    // of earlier tasks, so one means that the answer had drawn the screen already.
    window.launcherShell.listen("engine-status", (e) => {
      if (e.payload.loggedIn === false && window.__drawsBeforeStatus === undefined) window.__drawsBeforeStatus = window.__signInDraws.length;
    });
    return true;
  })()`);
  await press();
  await launcher.waitFor("window.__drawsBeforeStatus !== undefined && window.__signInDraws.length === (window.__drawsBeforeStatus === 1 ? 1 : 2)");
  return launcher.evaluate("window.__signInDraws");
}

// Keys as the keyboard sends them, through the DevTools protocol.
const keyCodes = { Enter: 13, Tab: 9, Escape: 27, ArrowDown: 40, ArrowUp: 38, Home: 36, End: 35 };
export async function pressKey(launcher, key, { shift = false } = {}) {
  const keyCode = keyCodes[key];
  const text = key === "Enter" ? "\r" : undefined;
  const common = { key, code: key, windowsVirtualKeyCode: keyCode, nativeVirtualKeyCode: keyCode, modifiers: shift ? 8 : 0 };
  await launcher.devtools.send("Input.dispatchKeyEvent", { type: text ? "keyDown" : "rawKeyDown", text, unmodifiedText: text, ...common });
  await launcher.devtools.send("Input.dispatchKeyEvent", { type: "keyUp", ...common });
}

// Holds back, in the page, every timer set from now on for exactly `ms` milliseconds (the page's
// own pauses, such as the 1,800 ms before the update button is enabled again), so that a test
// sees the state before it for as long as it needs; the page's other timers run as usual.
// releasePageTimers() runs the held ones, in their order, and ends the hold.
export async function holdPageTimers(launcher, ms) {
  await launcher.evaluate(`(() => {
    const own = window.__ownSetTimeout ?? (window.__ownSetTimeout = window.setTimeout);
    window.__heldTimers = [];
    window.setTimeout = function (fn, delay, ...args) {
      if (delay !== ${ms}) return own.call(window, fn, delay, ...args);
      window.__heldTimers.push(() => fn(...args));
      return -window.__heldTimers.length;
    };
    return true;
  })()`);
}
export async function releasePageTimers(launcher) {
  await launcher.evaluate(`(() => {
    window.setTimeout = window.__ownSetTimeout;
    for (const run of window.__heldTimers.splice(0)) window.setTimeout(run, 0);
    return true;
  })()`);
}

// Records, in the page, every command that the page sends over the bridge from now on
// (window.__bridgeCalls: command names in order), before it leaves the page.
export async function recordBridgeCalls(launcher) {
  await launcher.evaluate(`(() => {
    if (window.__bridgeCalls) return true;
    window.__bridgeCalls = [];
    const transport = qt.webChannelTransport;
    const send = transport.send;
    transport.send = function (data) {
      try {
        const message = JSON.parse(data);
        if (message.method === "invoke") window.__bridgeCalls.push(message.args[0]);
      } catch {}
      return send.call(this, data);
    };
    return true;
  })()`);
}
export const bridgeCalls = (launcher, command) =>
  launcher.evaluate(`window.__bridgeCalls.filter((c) => c === ${JSON.stringify(command)}).length`);

// The DevTools protocol's node id of the first element that `selector` finds.
async function nodeIdOf(launcher, selector) {
  await launcher.devtools.send("DOM.enable");
  const { root } = await launcher.devtools.send("DOM.getDocument", { depth: 0 });
  const { nodeId } = await launcher.devtools.send("DOM.querySelector", { nodeId: root.nodeId, selector });
  if (!nodeId) throw new Error(`no element matches ${selector}`);
  return nodeId;
}

// The font families that the web engine used to draw the text under the first element that
// `selector` finds.
export async function fontsUsed(launcher, selector) {
  const nodeId = await nodeIdOf(launcher, selector);
  await launcher.devtools.send("CSS.enable");
  const { fonts } = await launcher.devtools.send("CSS.getPlatformFontsForNode", { nodeId });
  return fonts.filter((f) => f.glyphCount > 0).map((f) => f.familyName);
}

// The accessibility tree's node for the first element that `selector` finds, as the web engine
// hands it to assistive technology: role, name, description and live-region politeness.
export async function accessibilityOf(launcher, selector) {
  const nodeId = await nodeIdOf(launcher, selector);
  await launcher.devtools.send("Accessibility.enable");
  const { nodes } = await launcher.devtools.send("Accessibility.getPartialAXTree", { nodeId, fetchRelatives: false });
  const node = nodes[0];
  const property = (name) => node.properties?.find((p) => p.name === name)?.value.value;
  return { role: node.role?.value, name: node.name?.value ?? "", description: node.description?.value ?? "", live: property("live") ?? null };
}

// What the page's keyboard and assistive-technology tests run against: a desktop with a window
// manager, the account service of startAccountService, and a launcher whose engine writes its
// start status once, so that only the test's own events (says) change the page; connected, with
// the sign-in screen drawn. stop() ends them all.
export async function startPageUnderTest() {
  await assertNoUpdateHost();
  const run = { service: await startAccountService() };
  run.stop = async () => {
    await run.launcher?.stop();
    await run.desktop?.stop();
    await run.service.stop();
  };
  try {
    run.desktop = await Desktop.start({ windowManager: true });
    run.launcher = await Launcher.start({ desktop: run.desktop, env: { KELMOR_DEV_ENGINE_ANNOUNCE_MS: "0" } });
    await run.launcher.connect();
    run.page = pageOf(run.launcher);
    run.says = (...events) => engineSays(run.launcher.process.process.pid, ...events);
    await run.page.waitFor("#email");
  } catch (error) {
    await run.stop();
    throw error;
  }
  return run;
}
