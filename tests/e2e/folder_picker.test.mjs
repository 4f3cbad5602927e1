// The folder dialog for real: change_workspace runs as a task, the dialog opens on the GUI
// thread, and the task waits until the user chose a folder or cancelled.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";

const DIALOG_TITLE = "작업 폴더(KELMOR 루트) 선택";
let desktop;
let launcher;

before(async () => {
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop });
  await launcher.connect();
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
});

// Starts change_workspace in the page without waiting; its outcome lands in window.__picked.
async function startChange() {
  await launcher.evaluate(`window.__picked = undefined;
    window.launcherShell.invoke("change_workspace", {}).then(
      (value) => (window.__picked = { ok: true, value }),
      (error) => (window.__picked = { ok: false, error }));
    0`);
}

async function dialog() {
  return waitUntil("the folder dialog", eventBound, async () => (await launcher.windowsTitled(DIALOG_TITLE))[0], 200);
}

test("choosing a folder answers with its path while the page stays responsive", async () => {
  // xdotool types non-ASCII text unreliably, so the folder name stays ASCII.
  const chosen = path.join(launcher.home, "workspace folder");
  fs.mkdirSync(chosen);
  await startChange();
  const id = await dialog();
  // The task waits for the user; the page and the GUI thread do not.
  assert.equal(await launcher.evaluate("window.__picked"), undefined);
  assert.equal(await launcher.evaluate("window.launcherShell.invoke('app_version', {})"), "1.3.7");
  await desktop.x("xdotool", ["windowactivate", "--sync", id]);
  await desktop.x("xdotool", ["key", "ctrl+a"]);
  await desktop.x("xdotool", ["type", "--delay", "20", chosen]);
  await desktop.x("xdotool", ["key", "Return"]);
  await launcher.waitFor("window.__picked !== undefined");
  assert.deepEqual(await launcher.evaluate("window.__picked"), { ok: true, value: chosen });
});

test("cancelling the dialog answers null", async () => {
  await startChange();
  const id = await dialog();
  await desktop.x("xdotool", ["windowactivate", "--sync", id]);
  await desktop.x("xdotool", ["key", "Escape"]);
  await launcher.waitFor("window.__picked !== undefined");
  assert.deepEqual(await launcher.evaluate("window.__picked"), { ok: true, value: null });
});
