// The launcher's file on a real Linux desktop: the move out of the old per-user folder with
// LOCALAPPDATA behind a link, a launch from the old folder while the launcher runs from the
// application root, and a tray restart after the running launcher's file was replaced.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, eventBound, launcherPath, waitUntil } from "./lib/launcher.mjs";
import { chooseFromMenu } from "./lib/tray.mjs";
import { AdoptedProcess, killLaunchersIn, launchersRunningFrom } from "./update_support.mjs";

const TITLE = "KELMOR 런처";
const NAME = path.basename(launcherPath);
let desktop;

before(async () => {
  desktop = await Desktop.start({ windowManager: true, trayHost: true });
});

after(async () => {
  await desktop?.stop();
});

// Puts a copy of the built launcher at `file`, written beside it and renamed into place (so a
// launcher that runs from `file` keeps running from the file it was started from).
function install(file) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const fresh = `${file}.fresh`;
  fs.copyFileSync(launcherPath, fresh);
  fs.chmodSync(fresh, 0o755);
  fs.renameSync(fresh, file);
}

const exeOf = (pid) => fs.readlinkSync(`/proc/${pid}/exe`);

// A launcher running from `file` other than the one given, once there is one.
const launcherRunningFrom = (file, otherThan, what) =>
  waitUntil(what, eventBound, () => launchersRunningFrom(file).find((p) => p.pid !== otherThan)?.pid, 200);

// A launcher prepared to run from `file` under its LOCALAPPDATA; everything run from that
// folder ends with the test.
async function launcherAt(t, relative, options = {}) {
  const launcher = await Launcher.start({ desktop, deferStart: true, ...options });
  launcher.executable = path.join(launcher.env.LOCALAPPDATA, relative);
  install(launcher.executable);
  t.after(async () => {
    await killLaunchersIn(path.join(launcher.home, "localappdata"));
    await launcher.stop();
  });
  return launcher;
}

// Starts the launcher, waits for its page and its tray icon.
async function startWithTray(launcher) {
  launcher.launch();
  await launcher.connect();
  await launcher.waitForWindow(TITLE);
  return launcher.trayIconWindow();
}

// Chooses the tray's restart and waits for the launcher to end and its successor to run from
// `file`; returns the successor's process id.
async function restartFromTray(launcher, icon, file) {
  const pid = launcher.process.process.pid;
  await chooseFromMenu(launcher, icon, 2);
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);
  return launcherRunningFrom(file, pid, `a launcher restarted from ${file}`).catch((error) => {
    throw new Error(`${error.message}\noutput:\n${launcher.process.output.slice(-4000)}`);
  });
}

// The restarted launcher's page, reached over the DevTools address it inherited.
async function connectToSuccessor(launcher, pid) {
  launcher.devtools?.close();
  launcher.process = new AdoptedProcess(pid);
  await launcher.connect();
}

test("a launch from the old folder while the launcher runs from the application root hands over and leaves its file alone; a tray restart starts it anew", async (t) => {
  const launcher = await launcherAt(t, path.join("KELMOR", NAME));
  const running = launcher.executable;
  const oldFolderCopy = path.join(launcher.env.LOCALAPPDATA, "pellicor", NAME);
  install(oldFolderCopy);
  const icon = await startWithTray(launcher);
  const pid = launcher.process.process.pid;
  const file = fs.statSync(running);

  const second = launcher.startAnother({ executable: oldFolderCopy });
  const ended = await second.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, second.output);

  // The running copy's file is the one it was started from: not deleted, not replaced, and
  // no move was recorded or left half-done.
  assert.equal(exeOf(pid), running);
  assert.equal(fs.statSync(running).ino, file.ino);
  assert.deepEqual(fs.readdirSync(path.dirname(running)).filter((n) => n !== "engine"), [NAME]);
  const launchers = [running, oldFolderCopy].flatMap((file) => launchersRunningFrom(file));
  assert.deepEqual(launchers.map((p) => p.pid), [pid], "no second launcher runs");

  const successor = await restartFromTray(launcher, icon, running);
  await connectToSuccessor(launcher, successor);
  assert.ok(await launcher.waitForWindow(TITLE));
});

test("a launcher whose file was replaced while it runs restarts from its path", async (t) => {
  const launcher = await launcherAt(t, path.join("KELMOR", NAME));
  const icon = await startWithTray(launcher);
  const pid = launcher.process.process.pid;

  install(launcher.executable);
  assert.equal(exeOf(pid), `${launcher.executable} (deleted)`);

  const successor = await restartFromTray(launcher, icon, launcher.executable);
  await connectToSuccessor(launcher, successor);
  assert.ok(await launcher.waitForWindow(TITLE));
});

test("with LOCALAPPDATA behind a link, a launcher in the old folder moves into the application root and its copy runs", async (t) => {
  const launcher = await launcherAt(t, path.join("pellicor", NAME));
  const real = launcher.env.LOCALAPPDATA;
  const linked = path.join(launcher.home, "linked-localappdata");
  fs.symlinkSync(real, linked);
  launcher.env.LOCALAPPDATA = linked;
  // Started through the link as well; the kernel names the running file with links resolved.
  launcher.executable = path.join(linked, "pellicor", NAME);
  launcher.launch();
  const pid = launcher.process.process.pid;
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);

  const copy = path.join(real, "KELMOR", NAME);
  const moved = await launcherRunningFrom(copy, pid, "the moved copy to run");
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(real, "KELMOR", ".relocate.json"), "utf8")), {
    oldRoot: path.join(linked, "pellicor"),
    oldExe: path.join(real, "pellicor", NAME),
    newExe: path.join(linked, "KELMOR", NAME),
  });
  assert.ok(fs.readFileSync(copy).equals(fs.readFileSync(launcherPath)));
  await connectToSuccessor(launcher, moved);
  assert.ok(await launcher.waitForWindow(TITLE));
});

test("an empty LOCALAPPDATA names no folder: a launcher in ./pellicor stays where it is and keeps its engine under ~/.local/share", async (t) => {
  const launcher = await Launcher.start({ desktop, deferStart: true });
  t.after(async () => {
    await killLaunchersIn(launcher.home);
    await launcher.stop();
  });
  // Started from the working folder's pellicor/, which an empty value joined with "pellicor"
  // would name.
  launcher.executable = path.join(launcher.home, "pellicor", NAME);
  install(launcher.executable);
  const home = path.join(launcher.home, "h");
  launcher.env.LOCALAPPDATA = "";
  launcher.env.HOME = home;
  delete launcher.env.XDG_DATA_HOME;
  await startWithTray(launcher);

  const engines = path.join(home, ".local", "share", "KELMOR", "engine");
  await waitUntil("the engine written under ~/.local/share", eventBound, () =>
    fs.existsSync(engines) && fs.readdirSync(engines).some((n) => /^pellicor-desk-[0-9a-f]{8}\.exe$/.test(n)));
  assert.equal(launcher.process.exited, false, launcher.process.output);
  assert.equal(exeOf(launcher.process.process.pid), launcher.executable);
  assert.equal(fs.existsSync(path.join(launcher.home, "KELMOR")), false, "nothing is moved into ./KELMOR");
  assert.deepEqual(fs.readdirSync(path.dirname(launcher.executable)), [NAME]);
});
