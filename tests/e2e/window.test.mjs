// The built launcher's main window on a real X server with a window manager: its title, fixed
// size, missing maximise, and a close request that hides it while the launcher runs on.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { Desktop, Launcher, artifactsDir, eventBound, waitUntil, windowFacts } from "./lib/launcher.mjs";

const TITLE = "KELMOR 런처";
let desktop;
let launcher;
let windowId;

before(async () => {
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop });
  await launcher.connect();
  windowId = await launcher.waitForWindow(TITLE);
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
});

test("the main window is titled, 420 x 640, fixed in size and without maximise", async () => {
  const facts = await waitUntil("the window to be mapped", eventBound, async () => {
    const f = await windowFacts(desktop, windowId);
    return f.viewable ? f : null;
  });
  assert.equal(facts.title, TITLE);
  await waitUntil("the window to have the focus at start", eventBound, async () => {
    const { stdout } = await desktop.x("xdotool", ["getactivewindow"]).catch(() => ({ stdout: "" }));
    return stdout.trim() === windowId;
  });
  assert.equal(facts.width, 420);
  assert.equal(facts.height, 640);
  assert.deepEqual(facts.minSize, { width: 420, height: 640 });
  assert.deepEqual(facts.maxSize, { width: 420, height: 640 });
  // openbox lists what the user may do with the window; maximising and resizing are not among them.
  assert.match(facts.allowedActions, /_NET_WM_ACTION_CLOSE/);
  assert.match(facts.allowedActions, /_NET_WM_ACTION_MINIMIZE/);
  assert.doesNotMatch(facts.allowedActions, /MAXIMIZE/);
  assert.doesNotMatch(facts.allowedActions, /RESIZE/);
  // What the launcher itself asks of any window manager: no maximise function or button.
  const [flags, functions, decorations] = facts.motifHints.split(",").map((v) => Number.parseInt(v, 16));
  assert.equal(flags & 0x3, 0x3, "functions and decorations are both given");
  assert.equal(functions & 0x10, 0, "MWM_FUNC_MAXIMIZE is not offered");
  assert.equal(decorations & 0x40, 0, "MWM_DECOR_MAXIMIZE is not offered");
  assert.notEqual(functions & 0x08, 0, "MWM_FUNC_MINIMIZE is offered");
  assert.notEqual(functions & 0x20, 0, "MWM_FUNC_CLOSE is offered");
});

test("the page shows in the window", async () => {
  const file = await launcher.screenScreenshot(path.join(artifactsDir, "window-screen.png"));
  await launcher.screenshot(path.join(artifactsDir, "window-page.png"));
  assert.ok(file);
  assert.equal(await launcher.evaluate("location.href"), "kelmor://app/index.html");
  assert.equal(await launcher.evaluate("typeof window.launcherShell.invoke"), "function");
});

test("a close request through the window manager hides the window and the launcher keeps running", async () => {
  await desktop.x("wmctrl", ["-i", "-c", windowId]);
  await waitUntil("the window to be hidden", eventBound, async () => !(await windowFacts(desktop, windowId)).viewable);
  // The launcher still answers a command after it handled the close request: its event loop
  // runs on, and the page lives on behind the hidden window.
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
  assert.equal(launcher.process.exited, false, "the launcher ended on a close request");
});
