// What ./run shows: the development update host that it starts (tools/fake_update_host/serve-dev)
// publishes the running launcher signed with the update test key, so the status screen's
// button says the launcher is up to date; and the launcher starts quietly, the web engine's
// start-up report coming back only when Qt's logging settings ask for it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import path from "node:path";
import { fileURLToPath } from "node:url";
import fs from "node:fs";
import os from "node:os";
import { Desktop, Launcher, eventBound, launcherPath, waitUntil } from "./lib/launcher.mjs";
import { assertNoUpdateHost, pageOf } from "./page_support.mjs";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const buildDir = path.resolve(path.dirname(launcherPath), "..");
const startReport = /qt\.webenginecontext|GL Type|Init Parameters|browser-subprocess-path/;

let host;
let hostOutput = "";
let folder;

before(async () => {
  await assertNoUpdateHost();
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-e2e-dev-update-"));
  host = spawn(path.join(sourceRoot, "tools", "fake_update_host", "serve-dev"), [buildDir, "current", folder], { stdio: ["ignore", "pipe", "pipe"] });
  for (const stream of [host.stdout, host.stderr]) stream.on("data", (d) => (hostOutput += d));
  await waitUntil("the development update host", eventBound, () => {
    if (host.exitCode !== null) throw Object.assign(new Error(`serve-dev ended: ${hostOutput}`), { fatal: true });
    return /serving/.test(hostOutput);
  });
});

after(async () => {
  host?.kill("SIGTERM");
  if (folder) fs.rmSync(folder, { recursive: true, force: true });
});

// A launcher on a desktop of its own, signed in through the page's bridge, so that the status
// screen shows.
async function startSignedIn(t, env = {}) {
  const desktop = await Desktop.start();
  const launcher = await Launcher.start({ desktop, env });
  t.after(async () => {
    await launcher.stop();
    await desktop.stop();
  });
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");
  await launcher.evaluate(`window.launcherShell.invoke("start_engine", { jwt: "t", email: "dev@kelmor.test", name: null })`);
  return launcher;
}

test("the update host of ./run serves the running version, signed: the button says up to date", async (t) => {
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, "launcher", "portable-latest.json"), "utf8"));
  assert.equal(manifest.version, "1.3.7");
  const launcher = await startSignedIn(t);
  const page = pageOf(launcher);
  await page.waitText("#account", "dev@kelmor.test");
  await page.waitText("#update", "최신 버전");
  // The launcher itself, asked to install, finds nothing newer.
  assert.deepEqual(
    await launcher.evaluate(`window.launcherShell.invoke("check_update", {}).then((v) => ({ ok: true, v }), (v) => ({ ok: false, v }))`),
    { ok: true, v: null },
  );
  await page.shot("dev-run-up-to-date");
  assert.doesNotMatch(launcher.process.output, startReport, "the web engine's start-up report was printed");
});

test("Qt's logging settings bring the web engine's start-up report back", async (t) => {
  const launcher = await startSignedIn(t, { QT_LOGGING_RULES: "qt.webenginecontext.info=true" });
  await waitUntil("the start-up report", eventBound, () => /Init Parameters/.test(launcher.process.output));
  assert.match(launcher.process.output, /GL Type/);
});
