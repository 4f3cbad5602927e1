// An engine that stops reading its standard input never stops the launcher: the window keeps
// answering, a second launch hands over, and a send that the engine does not take fails after
// its bound with the launcher's own text, without ever tearing the engine's input apart.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, eventBound } from "./lib/launcher.mjs";
import {
  connectToPage,
  drainEngineInput,
  enginesOf,
  fillEnginePipe,
  inputCutOff,
  pageSizedId,
  readRecord,
  selectOrgLine,
  sendTimedOut,
  settled,
  stallingEngineEnv,
  stopEngineReading,
} from "./engine_support.mjs";

let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await desktop?.stop();
});

async function startStalling(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-stall-"));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const record = path.join(dir, "engine-received.txt");
  const launcher = await Launcher.start({ desktop, env: stallingEngineEnv(record) });
  t.after(() => launcher.stop());
  await connectToPage(launcher);
  await stopEngineReading(launcher, record);
  const [engine] = enginesOf(launcher.process.process.pid);
  assert.ok(engine, "no engine runs");
  return { launcher, record, engine };
}

test("while a line waits for an engine that reads nothing, the window answers and a second launch hands over", async (t) => {
  const { launcher, record, engine } = await startStalling(t);
  const before = readRecord(record);
  // A megabyte fits in no pipe: this send cannot end before its bound.
  await launcher.evaluate(`(() => {
    window.__settled = [];
    ${settled(`window.launcherShell.invoke("select_org", { orgId: "x".repeat(1 << 20) })`)}
      .then((outcome) => window.__settled.push({ call: "select_org", outcome }));
    return true;
  })()`);
  // A bridge round trip through the launcher's window thread ends while that send is open.
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
  assert.deepEqual(await launcher.evaluate("window.__settled"), [], "the send ended before the round trip");

  const second = launcher.startAnother();
  const ended = await second.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, second.output);
  assert.equal(launcher.process.exited, false);

  // Part of the line went into the pipe before the bound: the engine's input is torn, so that
  // line and every later one fail, and nothing is written after the torn part.
  const outcomes = await launcher.waitFor("window.__settled.length === 1 && window.__settled");
  assert.deepEqual(outcomes, [{ call: "select_org", outcome: inputCutOff }]);
  assert.equal(await launcher.evaluate(settled(`window.launcherShell.invoke("list_orgs", {})`)), inputCutOff);
  // Even with room in the pipe again, nothing follows the torn part.
  const torn = drainEngineInput(engine);
  assert.ok(torn.length > 0 && torn.length < (1 << 20), `${torn.length} bytes waited in the pipe`);
  assert.equal(torn, selectOrgLine("x".repeat(1 << 20)).slice(0, torn.length));
  assert.equal(await launcher.evaluate(settled(`window.launcherShell.invoke("engine_logout", {})`)), inputCutOff);
  assert.equal(drainEngineInput(engine), "");
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
  assert.equal(readRecord(record), before, "the engine read nothing after it stopped");
});

test("a line that finds the engine's pipe full fails after the bound, and the engine's input stays whole", async (t) => {
  const { launcher, record, engine } = await startStalling(t);
  const lines = await fillEnginePipe(launcher);
  assert.ok(lines > 0, "no line went into the pipe");
  // Not a byte more fits: a small line fails the same way.
  assert.equal(await launcher.evaluate(settled(`window.launcherShell.invoke("list_orgs", {})`)), sendTimedOut);
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
  // The pipe holds exactly the lines that succeeded, each whole; the engine is still usable,
  // so once there is room again the next line goes through.
  assert.equal(drainEngineInput(engine), selectOrgLine(pageSizedId).repeat(lines));
  assert.equal(await launcher.evaluate(settled(`window.launcherShell.invoke("list_orgs", {})`)), "ok");
  assert.equal(drainEngineInput(engine), '{"cmd":"listOrgs"}\n');
  assert.ok(readRecord(record).endsWith('{"cmd":"retry"}\n'));
});
