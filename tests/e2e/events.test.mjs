// Events reach the page: the embedded development engine answers a command through its
// standard output, the launcher's forwarder emits it from a task thread, and the page's
// listen handler receives {event, id, payload}.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher } from "./lib/launcher.mjs";

let desktop;
let launcher;

before(async () => {
  desktop = await Desktop.start();
  launcher = await Launcher.start({ desktop });
  await launcher.connect();
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
});

test("an engine event arrives at every listener of its name, and only there", async () => {
  const answer = await launcher.evaluate(`(async () => {
    const seen = (window.__seen = { first: [], second: [], other: [] });
    const shell = window.launcherShell;
    await Promise.all([
      shell.listen("engine-org-select", (e) => seen.first.push(e)),
      shell.listen("engine-org-select", (e) => seen.second.push(e)),
      shell.listen("engine-safety-number", (e) => seen.other.push(e)),
    ]);
    return shell.invoke("list_orgs", {});
  })()`);
  assert.equal(answer, null);
  const seen = await launcher.waitFor("window.__seen.first.length && window.__seen.second.length && window.__seen");
  const [event] = seen.first;
  assert.equal(event.event, "engine-org-select");
  assert.equal(typeof event.id, "number");
  assert.equal(event.payload.evt, "orgSelect");
  assert.ok(Array.isArray(event.payload.orgs) && event.payload.orgs.length > 0);
  assert.deepEqual(seen.second[0].payload, event.payload);
  assert.deepEqual(seen.other, []);
});

test("listen needs a handler function", async () => {
  const outcome = await launcher.evaluate(
    `window.launcherShell.listen("engine-status", 42).then(() => "resolved", (e) => "rejected: " + e)`);
  assert.match(outcome, /^rejected: /);
});
