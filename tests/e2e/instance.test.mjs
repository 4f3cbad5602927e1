// One launcher per user: a second launch hands over to the running one and ends with 0.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, waitUntil, windowFacts } from "./lib/launcher.mjs";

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

async function pidWindows(pid) {
  const { stdout } = await desktop.x("xdotool", ["search", "--all", "--pid", String(pid), "--name", "KELMOR"]).catch(() => ({ stdout: "" }));
  return stdout.split("\n").filter(Boolean);
}

test("a second launch brings the hidden or minimised window back, focused, and ends with 0 without a window", async (t) => {
  const launcher = await Launcher.start({ desktop });
  t.after(() => launcher.stop());
  await launcher.connect();
  const id = await launcher.waitForWindow(TITLE);
  await waitUntil("the window to be mapped", 10000, async () => (await windowFacts(desktop, id)).viewable);

  const cases = [
    { how: "hidden by a close request", put: () => desktop.x("wmctrl", ["-i", "-c", id]) },
    { how: "minimised", put: () => desktop.x("xdotool", ["windowminimize", id]) },
  ];
  for (const { how, put } of cases) {
    await put();
    await waitUntil(`the window to be ${how}`, 10000, async () => !(await windowFacts(desktop, id)).viewable);
    const second = launcher.startAnother({ args: ["--some-argument", "x"] });
    const ended = await second.waitForExit(20000);
    assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null },
      `second launch (${how}) output:\n${second.output}`);
    assert.deepEqual(await pidWindows(second.process.pid), []);
    await waitUntil(`the window ${how} to come back`, 10000, async () => (await windowFacts(desktop, id)).viewable);
    await waitUntil(`the window ${how} to get the focus`, 10000, async () => (await activeWindow()) === id);
    assert.equal(launcher.process.exited, false);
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
  await launcher.connect(40000);
  assert.ok(await launcher.waitForWindow(TITLE));
});
