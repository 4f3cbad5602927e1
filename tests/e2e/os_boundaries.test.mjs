// Where the launcher meets the operating system: what a program it starts inherits, a page
// that stays responsive while the system's opener runs, a command line that neither Qt nor the
// web engine reads, a start without a display or as root without the sandbox lifted, and the
// termination signals.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, eventBound, freePort, waitUntil } from "./lib/launcher.mjs";
import { engineWaitingForInput } from "./engine_support.mjs";
import { fakeOpener } from "./opener_support.mjs";

let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await desktop?.stop();
});

// The page of a started launcher, with its page-side API in place.
async function connected(launcher) {
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");
  return launcher;
}

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// Signals a program may use (1 to 31 and the real-time ones from 34); the C library keeps 32
// and 33 for itself, and its posix_spawn leaves those two ignored.
const USABLE_SIGNALS = (() => {
  let bits = 0n;
  for (let sig = 1n; sig <= 64n; sig++) if (sig < 32n || sig >= 34n) bits |= 1n << (sig - 1n);
  return bits;
})();

function signalField(status, field) {
  const value = new RegExp(`^${field}:\\s*([0-9a-f]+)$`, "m").exec(status)?.[1];
  assert.ok(value, `no ${field} in\n${status}`);
  return BigInt(`0x${value}`);
}

function assertStartedClean(record, what) {
  const fds = record.fds.split("\n").filter(Boolean).map(Number).sort((a, b) => a - b);
  assert.deepEqual(fds, [0, 1, 2], `${what}: descriptors the handler inherited`);
  assert.equal(signalField(record.status, "SigIgn") & USABLE_SIGNALS, 0n, `${what}: ignored signals\n${record.status}`);
  assert.equal(signalField(record.status, "SigBlk"), 0n, `${what}: blocked signals\n${record.status}`);
}

const isRunning = (pid) => {
  try {
    return !/^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8"));
  } catch {
    return false;
  }
};

// Starts an opener command and, right behind it on the same channel, app_version; records the
// order in which the two answers arrive and the opener command's outcome.
async function openerCallWithRoundTrip(launcher, command, args) {
  await launcher.evaluate(`(() => {
    window.__order = [];
    window.__opener = undefined;
    launcherShell.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).then(
      (value) => { __order.push("opener"); window.__opener = { ok: true, value }; },
      (value) => { __order.push("opener"); window.__opener = { ok: false, value }; });
    launcherShell.invoke("app_version", {}).then((value) => __order.push("app_version " + value));
    return true;
  })()`);
}

const OPENER_COMMANDS = [
  { command: "open_folder", args: { path: "/tmp/작업 폴더" }, operand: "/tmp/작업 폴더" },
  { command: "open_signup", args: { locale: "en" }, operand: /\/en\/login\?mode=signup$/ },
  // Sign-in hands the provider's page to the same opener from its task.
  { command: "google_login", args: {}, operand: /client_id=/ },
];

test("a handler in the foreground inherits only the standard streams and default signals, and the page answers while it runs", async (t) => {
  const opener = fakeOpener(tempDir(t, "kelmor-opener-"));
  const launcher = await Launcher.start({ desktop, env: opener.env });
  t.after(() => launcher.stop());
  await connected(launcher);

  for (const { command, args, operand } of OPENER_COMMANDS) {
    const before = opener.started().length;
    opener.hold();
    await openerCallWithRoundTrip(launcher, command, args);
    const pid = await waitUntil(`${command}'s handler to start`, eventBound, async () => opener.started()[before]);
    // The round trip behind the opener command completes while the handler is still blocked.
    await launcher.waitFor("window.__order.some((a) => a.startsWith('app_version'))");
    const order = await launcher.evaluate("window.__order");
    assert.equal(order[0], "app_version 1.3.7", `${command}: answers in the order ${JSON.stringify(order)}`);
    assert.ok(isRunning(pid), `${command}: the handler still runs`);

    const record = opener.record(pid);
    assertStartedClean(record, command);
    const target = record.args.replace(/\n$/, "");
    if (typeof operand === "string") assert.equal(target, operand);
    else assert.match(target, operand);

    opener.release();
    await waitUntil(`${command}'s handler to end`, eventBound, async () => !isRunning(pid));
    if (command !== "google_login") {
      // A handler that ran in the foreground counts as started.
      await launcher.waitFor("window.__opener !== undefined");
      assert.deepEqual(await launcher.evaluate("window.__opener"), { ok: true, value: null }, command);
    }
  }
});

test("a failing opener's own text is the answer", async (t) => {
  const opener = fakeOpener(tempDir(t, "kelmor-opener-"));
  opener.exitWith(4);
  const launcher = await Launcher.start({ desktop, env: opener.env });
  t.after(() => launcher.stop());
  await connected(launcher);
  for (const { command, args } of OPENER_COMMANDS.filter((c) => c.command !== "google_login")) {
    await openerCallWithRoundTrip(launcher, command, args);
    await launcher.waitFor("window.__opener !== undefined");
    assert.deepEqual(await launcher.evaluate("window.__opener"), { ok: false, value: "xdg-open failed with exit status 4" }, command);
  }
  const google = await launcher.evaluate(
    `launcherShell.invoke("google_login", {}).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`,
  );
  assert.equal(google.ok, false);
  assert.match(google.value, /xdg-open failed with exit status 4/);
});

// Nothing listens on a port: a connection is refused.
async function refused(port) {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1");
    socket.once("connect", () => (socket.destroy(), resolve(false)));
    socket.once("error", () => resolve(true));
  });
}

// Whether a web engine renderer runs under pid: the web engine's zygote helpers are children
// of the launcher, and each renderer is forked from one of them.
function rendererRunsUnder(pid) {
  const parents = new Map();
  for (const p of fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (!fs.readFileSync(`/proc/${p}/cmdline`, "utf8").includes("QtWebEngineProcess")) continue;
      parents.set(Number(p), Number(/^\S+ \(.*\) \S+ (\d+)/.exec(fs.readFileSync(`/proc/${p}/stat`, "utf8"))?.[1]));
    } catch {}
  }
  return [...parents.values()].some((parent) => parents.get(parent) === pid);
}

test("the command line opens no DevTools endpoint, and a second launch with any arguments hands over with 0", async (t) => {
  const [direct, forwarded] = [await freePort(), await freePort()];
  // Without the test's own debugging address and flags: the web engine would prefer them to
  // its command line.
  const launcher = await Launcher.start({
    desktop,
    env: { QTWEBENGINE_REMOTE_DEBUGGING: undefined, QTWEBENGINE_CHROMIUM_FLAGS: undefined },
    args: [`--remote-debugging-port=${direct}`, "--webEngineArgs", `--remote-debugging-port=${forwarded}`],
  });
  t.after(() => launcher.stop());
  await launcher.waitForWindow("KELMOR 런처");
  // A renderer runs once the web engine has started (its DevTools server first) and the page
  // is on its way.
  await waitUntil("the page's renderer", eventBound, async () => rendererRunsUnder(launcher.process.process.pid));
  assert.equal(await refused(direct), true, `port ${direct} of --remote-debugging-port:\n${launcher.process.output}`);
  assert.equal(await refused(forwarded), true, `port ${forwarded} of --webEngineArgs:\n${launcher.process.output}`);

  const secondLaunches = [
    ["-platform", "none"],
    ["-platform", "offscreen", "--some-option"],
    ["--webEngineArgs", `--remote-debugging-port=${forwarded}`],
    ["-display", ":4711", "-style", "no-such-style"],
  ];
  for (const args of secondLaunches) {
    const second = launcher.startAnother({ args });
    const ended = await second.waitForExit(eventBound);
    assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null },
      `second launch with ${args.join(" ")}:\n${second.output}`);
  }
  assert.equal(await refused(forwarded), true);
  assert.equal(launcher.process.exited, false);
});

// A display number nobody serves.
function unusedDisplay() {
  for (let n = 4711; ; n++) if (!fs.existsSync(`/tmp/.X11-unix/X${n}`) && !fs.existsSync(`/tmp/.X${n}-lock`)) return `:${n}`;
}

test("a start without a display ends with the launcher's message and 101", async (t) => {
  for (const display of [undefined, unusedDisplay()]) {
    const launcher = await Launcher.start({ desktop, env: { DISPLAY: display, QT_QPA_PLATFORM: undefined } });
    t.after(() => launcher.stop());
    const ended = await launcher.process.waitForExit(eventBound);
    const what = display ?? "no DISPLAY";
    assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 101, signal: null },
      `${what}:\n${launcher.process.output}`);
    assert.match(launcher.process.output, /^error while running the KELMOR launcher: the window shell cannot start/m, what);
  }
});

// As root the web engine's sandbox cannot start, and Chromium's own end (exit code 1) names
// a command-line option the launcher does not read: the launcher ends first, naming the
// variable, before it writes or starts the engine. The web engine's own flag lifts the
// sandbox as well, and the launcher starts then.
test("as root without QTWEBENGINE_DISABLE_SANDBOX a start ends with the launcher's message and 101", {
  skip: process.getuid() !== 0 && "only as root",
}, async (t) => {
  const refused = await Launcher.start({ desktop, env: { QTWEBENGINE_DISABLE_SANDBOX: undefined } });
  t.after(() => refused.stop());
  const ended = await refused.process.waitForExit(60000);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 101, signal: null }, refused.process.output);
  assert.match(refused.process.output,
    /^error while running the KELMOR launcher: the web engine does not run as root inside its sandbox: .*QTWEBENGINE_DISABLE_SANDBOX=1/m);
  assert.equal(fs.existsSync(path.join(refused.home, "localappdata", "KELMOR")), false, "no engine is written");

  const flagged = await Launcher.start({
    desktop,
    env: { QTWEBENGINE_DISABLE_SANDBOX: undefined, QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --disable-dev-shm-usage --no-sandbox" },
  });
  t.after(() => flagged.stop());
  await connected(flagged);
});

test("SIGTERM, SIGINT and SIGHUP tell the engine to quit and end the launcher with 0", async (t) => {
  for (const signal of ["SIGTERM", "SIGINT", "SIGHUP"]) {
    const record = path.join(tempDir(t, "kelmor-signal-"), "engine-received.txt");
    const launcher = await Launcher.start({ desktop, env: { KELMOR_DEV_ENGINE_RECORD: record } });
    t.after(() => launcher.stop());
    await connected(launcher);
    const pid = launcher.process.process.pid;
    const engine = await engineWaitingForInput(pid);
    // The engine itself was started clean, too.
    const status = fs.readFileSync(`/proc/${engine}/status`, "utf8");
    assert.equal(signalField(status, "SigIgn") & USABLE_SIGNALS, 0n, status);
    assert.equal(signalField(status, "SigBlk"), 0n, status);

    process.kill(pid, signal);
    const ended = await launcher.process.waitForExit(eventBound);
    assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null },
      `${signal}:\n${launcher.process.output}`);
    await waitUntil("the engine to end on its quit", eventBound, async () => !isRunning(Number(engine)));
    assert.equal(fs.readFileSync(record, "utf8"), '{"cmd":"quit"}\n', signal);
  }
});
