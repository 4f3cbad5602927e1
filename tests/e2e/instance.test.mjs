// One launcher per user: a second launch hands over to the running one and ends with 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, eventBound, waitUntil, windowFacts } from "./lib/launcher.mjs";

const TITLE = "KELMOR 런처";
let desktop;

before(async () => {
  desktop = await Desktop.start({ windowManager: true });
});

after(async () => {
  await desktop?.stop();
});

async function activeWindow() {
  const { stdout } = await desktop.x("xdotool", ["getactivewindow"]).catch(() => ({ stdout: "" }));
  return stdout.trim();
}

const pidWindows = (pid) => desktop.search(["--all", "--pid", String(pid), "--name", "KELMOR"]);

async function startShown(t) {
  const launcher = await Launcher.start({ desktop });
  t.after(() => launcher.stop());
  await launcher.connect();
  const id = await launcher.waitForWindow(TITLE);
  await waitUntil("the window to be mapped", eventBound, async () => (await windowFacts(desktop, id)).viewable);
  return { launcher, id };
}

// Puts the window away (`put`), launches a second time with `args` and sees that launch end
// with 0 without a window of its own while the first brings its window back, focused.
async function secondLaunchBringsBack(launcher, id, { how, put, args }) {
  await put();
  await waitUntil(`the window to be ${how}`, eventBound, async () => !(await windowFacts(desktop, id)).viewable);
  const second = launcher.startAnother({ args });
  const ended = await second.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null },
    `second launch (${how}) output:\n${second.output}`);
  assert.deepEqual(await pidWindows(second.process.pid), []);
  await waitUntil(`the window ${how} to come back`, eventBound, async () => (await windowFacts(desktop, id)).viewable);
  await waitUntil(`the window ${how} to get the focus`, eventBound, async () => (await activeWindow()) === id);
  assert.equal(launcher.process.exited, false);
}

const closeRequest = (id) => () => desktop.x("wmctrl", ["-i", "-c", id]);

test("a second launch brings the hidden or minimised window back, focused, and ends with 0 without a window", async (t) => {
  const { launcher, id } = await startShown(t);
  const cases = [
    { how: "hidden by a close request", put: closeRequest(id) },
    { how: "minimised", put: () => desktop.x("xdotool", ["windowminimize", id]) },
  ];
  for (const { how, put } of cases) await secondLaunchBringsBack(launcher, id, { how, put, args: ["--some-argument", "x"] });
});

// The arguments go over the guard's 1 MiB bound (ten of 120,000 bytes; the system takes at most
// 128 KiB in one); what does not fit is left out, and the running instance keeps its name.
test("a second launch with more than 1 MiB of arguments hands over with 0, and a later launch still reaches the first", async (t) => {
  const { launcher, id } = await startShown(t);
  const socket = path.join(launcher.home, "runtime", `com.morvantic.pellicorlauncher-${os.userInfo().uid}`);
  const big = Array.from({ length: 10 }, (_, i) => String.fromCharCode(97 + i).repeat(120_000));
  for (const [how, args] of [["hidden before the large launch", big], ["hidden before a later launch", ["--later"]]]) {
    await secondLaunchBringsBack(launcher, id, { how, put: closeRequest(id), args });
    assert.ok(fs.existsSync(socket), `${how}: the guard's socket is gone`);
  }
});

test("an instance that takes the connection but never answers counts as gone", async (t) => {
  const launcher = await Launcher.start({ desktop, deferStart: true });
  t.after(() => launcher.stop());
  // A hung holder of the guard's name in the launcher's temporary folder.
  const socketPath = path.join(launcher.home, "runtime", `com.morvantic.pellicorlauncher-${os.userInfo().uid}`);
  const hung = net.createServer(() => {});
  await new Promise((resolve) => hung.listen(socketPath, resolve));
  t.after(() => hung.close());
  launcher.launch();
  await launcher.connect();
  assert.ok(await launcher.waitForWindow(TITLE));
});
