// The tray icon for real: trayer as the tray host, xdotool clicks on the embedded icon, the
// context menu chosen by keyboard as a user would.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, artifactsDir, eventBound, waitUntil, windowFacts } from "./lib/launcher.mjs";
import { engineWaitingForInput, enginesOf, fillEnginePipe, readRecord, stallingEngineEnv, stopEngineReading } from "./engine_support.mjs";
import { chooseFromMenu, openMenu, visibleWindows } from "./lib/tray.mjs";

const TITLE = "KELMOR 런처";
let desktop;

before(async () => {
  desktop = await Desktop.start({ windowManager: true, trayHost: true });
});

after(async () => {
  await desktop?.stop();
});

// The development engine appends every line it reads to this file.
function engineRecord(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-tray-record-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return path.join(dir, "engine-received.txt");
}


async function startWithTray(t, env = {}, args = []) {
  const launcher = await Launcher.start({ desktop, env, args });
  t.after(() => launcher.stop());
  await launcher.connect();
  const window = await launcher.waitForWindow(TITLE);
  const icon = await launcher.trayIconWindow();
  return { launcher, window, icon };
}

const viewable = async (id) => (await windowFacts(desktop, id)).viewable;

// Closes the window through the window manager once the window manager has shown it: a close
// that landed while it was still mapping the new window would be followed by that late map.
async function hide(window) {
  await waitUntil("the window manager to show the window", eventBound, () => viewable(window));
  await desktop.x("wmctrl", ["-i", "-c", window]);
  await waitUntil("the window to hide", eventBound, async () => !(await viewable(window)));
}

// Returns once the window manager has handled everything the X server sent it so far: it
// handles its events in order, so a request made now is answered after them.
async function windowManagerCaughtUp() {
  const desktops = async () =>
    Number(/= (\d+)/.exec((await desktop.x("xprop", ["-root", "_NET_NUMBER_OF_DESKTOPS"])).stdout)?.[1]);
  const count = await desktops();
  for (const wanted of [count + 1, count]) {
    await desktop.x("wmctrl", ["-n", String(wanted)]);
    await waitUntil(`the window manager to have ${wanted} desktops`, eventBound, async () => (await desktops()) === wanted);
  }
}

// The process of the launcher that a restart of `launcher` started, once its window shows. The
// X server may hand the new window the old one's id, so the window is told by its process.
async function successorWindowPid(launcher) {
  return waitUntil("the new launcher's window", eventBound, async () => {
    const { stdout } = await desktop.x("xdotool", ["search", "--name", `^${TITLE}$`]).catch(() => ({ stdout: "" }));
    for (const id of stdout.split("\n").filter(Boolean)) {
      const { stdout: pid } = await desktop.x("xdotool", ["getwindowpid", id]).catch(() => ({ stdout: "" }));
      if (Number(pid) > 0 && Number(pid) !== launcher.process.process.pid) return Number(pid);
    }
    return null;
  }, 250);
}

test("a single click on the tray icon does nothing; a double click shows the hidden window", async (t) => {
  const { launcher, window, icon } = await startWithTray(t);
  await launcher.screenScreenshot(path.join(artifactsDir, "tray-screen.png"));
  await hide(window);
  await desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "1"]);
  // The launcher handles its X events in order: once the menu that a later right click opens
  // shows, it has handled the single click, and once the window manager has caught up, a window
  // shown by that click would be mapped.
  const menu = await openMenu(launcher, icon);
  // Escape until it closes: a key typed before the menu has taken the keyboard goes elsewhere.
  await waitUntil("the tray menu to close", eventBound, async () => {
    if (!(await visibleWindows(launcher)).includes(menu)) return true;
    await desktop.x("xdotool", ["key", "Escape"]);
    return false;
  }, 200);
  await windowManagerCaughtUp();
  assert.equal(await viewable(window), false, "a single click showed the window");
  await desktop.x("xdotool", ["mousemove", "--window", icon, "8", "8", "click", "--repeat", "2", "--delay", "80", "1"]);
  await waitUntil("the window to come back", eventBound, () => viewable(window));
});

test("the tray menu's first item shows the hidden window", async (t) => {
  const { launcher, window, icon } = await startWithTray(t);
  await hide(window);
  await chooseFromMenu(launcher, icon, 1);
  await waitUntil("the window to come back", eventBound, () => viewable(window));
});

test("tray quit tells the engine to quit and ends the launcher with exit code 0", async (t) => {
  const record = engineRecord(t);
  const { launcher, icon } = await startWithTray(t, { KELMOR_DEV_ENGINE_RECORD: record });
  await engineWaitingForInput(launcher.process.process.pid);
  await chooseFromMenu(launcher, icon, 3);
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);
  await waitUntil("the engine to read the quit line", eventBound, () => readRecord(record).endsWith('{"cmd":"quit"}\n'));
});

test("tray restart tells the engine to quit, ends with 0, and a new launcher with a new engine shows its window", async (t) => {
  const record = engineRecord(t);
  // The launcher reads no arguments, so its successor is started without any.
  const { launcher, icon } = await startWithTray(t, { KELMOR_DEV_ENGINE_RECORD: record }, ["--some-option", "value"]);
  const firstEngines = [await engineWaitingForInput(launcher.process.process.pid)];
  await chooseFromMenu(launcher, icon, 2);
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);
  const successorPid = await successorWindowPid(launcher);
  assert.ok(successorPid);
  assert.deepEqual(fs.readFileSync(`/proc/${successorPid}/cmdline`, "utf8").split("\0").filter(Boolean), [launcher.executable]);
  assert.ok(readRecord(record).includes('{"cmd":"quit"}\n'), "the old engine was not told to quit");
  const newEngines = await waitUntil("the new launcher's engine", eventBound, () => {
    const found = enginesOf(successorPid);
    return found.length ? found : null;
  });
  assert.ok(newEngines.every((pid) => !firstEngines.includes(pid)));
});

// An engine that reads nothing more, with its standard-input pipe full: the quit line finds no
// room and its send fails after the bound, and the launcher still ends or restarts. Meanwhile
// the tray and the window keep answering.
test("with an engine that stopped reading and a full pipe, tray quit still ends the launcher with 0", async (t) => {
  const record = engineRecord(t);
  const { launcher, icon } = await startWithTray(t, stallingEngineEnv(record));
  await stopEngineReading(launcher, record);
  await fillEnginePipe(launcher);
  await chooseFromMenu(launcher, icon, 3);
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);
  assert.ok(readRecord(record).endsWith('{"cmd":"retry"}\n'), "the engine read on");
});

test("with an engine that stopped reading and a full pipe, tray restart still brings a new launcher", async (t) => {
  const record = engineRecord(t);
  const { launcher, icon } = await startWithTray(t, stallingEngineEnv(record));
  await stopEngineReading(launcher, record);
  const [stalled] = enginesOf(launcher.process.process.pid);
  await fillEnginePipe(launcher);
  await chooseFromMenu(launcher, icon, 2);
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);
  const successorPid = await successorWindowPid(launcher);
  const fresh = await waitUntil("the new launcher's engine", eventBound, () => {
    const found = enginesOf(successorPid);
    return found.length ? found : null;
  });
  assert.ok(!fresh.includes(stalled));
});
