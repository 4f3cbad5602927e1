// The engine program's temporary file never outlives a failed write: on a full disk the
// launcher deletes it (and starts without an engine), and at each start it removes those that
// launchers ended during the write left behind, touching nothing else. The test runs in a
// mount namespace of its own (tests/e2e/isolate), where a small tmpfs is a disk that fills up.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, launcherPath } from "./lib/launcher.mjs";
import { connectToPage } from "./engine_support.mjs";

const NOT_RUNNING = "엔진이 실행 중이 아닙니다.";
// Above the largest process id Linux ever gives out, so no process of that id runs.
const GONE_PID = 4194305;

let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await desktop?.stop();
});

const engineDir = (launcher) => path.join(launcher.env.LOCALAPPDATA, "KELMOR", "engine");
const listOrgs = (launcher) =>
  launcher.evaluate(`window.launcherShell.invoke("list_orgs", {}).then(() => "ok", (error) => String(error))`);

// The engine's extraction runs on the writer thread, ahead of every line for the engine: once
// the answer to list_orgs has come back, the extraction (and the start) is over. The answer is
// "ok", or NOT_RUNNING when there is no engine.
async function listOrgsOnceExtracted(launcher) {
  await connectToPage(launcher);
  return listOrgs(launcher);
}

test("a full disk leaves no temporary engine file, and the launcher runs on without an engine", async (t) => {
  const launcher = await Launcher.start({ desktop, deferStart: true });
  const dir = engineDir(launcher);
  fs.mkdirSync(dir, { recursive: true });
  // The development engine is megabytes; this disk holds one.
  assert.ok(fs.statSync(path.resolve(path.dirname(launcherPath), "..", "tools", "dev_engine", "kelmor-dev-engine")).size > 1 << 20);
  execFileSync("mount", ["-t", "tmpfs", "-o", "size=1m", "tmpfs", dir]);
  // Hooks run in the order they were added: the disk goes before the launcher's folders.
  t.after(() => execFileSync("umount", [dir]));
  t.after(() => launcher.stop());
  launcher.launch();
  assert.equal(await listOrgsOnceExtracted(launcher), NOT_RUNNING);
  assert.deepEqual(fs.readdirSync(dir), []);
  assert.equal(launcher.process.exited, false);
});

test("a start removes the temporary engine files of launchers that no longer run, and only those", async (t) => {
  const launcher = await Launcher.start({ desktop, deferStart: true });
  t.after(() => launcher.stop());
  const dir = engineDir(launcher);
  fs.mkdirSync(dir, { recursive: true });
  const stale = [`pellicor-desk-0badc0de.${GONE_PID}.tmp`, `pellicor-desk-12345678.${GONE_PID}.tmp`];
  const kept = [
    `pellicor-desk-0badc0de.${process.pid}.tmp`, // this test runs
    `pellicor-desk-0BADC0DE.${GONE_PID}.tmp`,
    `pellicor-desk-0badc0de.0${GONE_PID}.tmp`,
    `pellicor-desk-0badc0de.${GONE_PID}.tmp.keep`,
    `pellicor-desk-0badc0d.${GONE_PID}.tmp`,
    "notes.txt",
  ];
  for (const name of [...stale, ...kept]) fs.writeFileSync(path.join(dir, name), "partial");
  launcher.launch();
  assert.equal(await listOrgsOnceExtracted(launcher), "ok");
  const left = fs.readdirSync(dir).sort();
  const engineFile = left.find((name) => /^pellicor-desk-[0-9a-f]{8}\.exe$/.test(name));
  assert.ok(engineFile, `no engine file among ${left}`);
  assert.deepEqual(left, [...kept, engineFile].sort());
});
