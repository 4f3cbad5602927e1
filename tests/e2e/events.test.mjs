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
  const received = await launcher.evaluate(`new Promise((resolve, reject) => {
    const seen = { first: [], second: [], other: [] };
    const shell = window.launcherShell;
    Promise.all([
      shell.listen("engine-org-select", (e) => seen.first.push(e)),
      shell.listen("engine-org-select", (e) => seen.second.push(e)),
      shell.listen("engine-safety-number", (e) => seen.other.push(e)),
    ]).then(() => shell.invoke("list_orgs", {}))
      .then((answer) => {
        const started = Date.now();
        (function check() {
          if (seen.first.length && seen.second.length) return resolve({ answer, seen });
          if (Date.now() - started > 15000) return reject("no engine-org-select event: " + JSON.stringify(seen));
          setTimeout(check, 50);
        })();
      }, (error) => reject("list_orgs failed: " + error));
  })`);
  assert.equal(received.answer, null);
  const [event] = received.seen.first;
  assert.equal(event.event, "engine-org-select");
  assert.equal(typeof event.id, "number");
  assert.equal(event.payload.evt, "orgSelect");
  assert.ok(Array.isArray(event.payload.orgs) && event.payload.orgs.length > 0);
  assert.deepEqual(received.seen.second[0].payload, event.payload);
  assert.deepEqual(received.seen.other, []);
});

test("listen needs a handler function", async () => {
  const outcome = await launcher.evaluate(
    `window.launcherShell.listen("engine-status", 42).then(() => "resolved", (e) => "rejected: " + e)`);
  assert.match(outcome, /^rejected: /);
});
