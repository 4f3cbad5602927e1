// The built launcher writes its embedded development engine into a fresh LOCALAPPDATA, starts
// it headless, and the engine's event lines reach the page as `engine-…` events.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import crypto from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, eventBound, launcherPath, waitUntil } from "./lib/launcher.mjs";
import { enginesOf } from "./engine_support.mjs";

let desktop;
let launcher;
let localAppData;
let record;

before(async () => {
  desktop = await Desktop.start();
  launcher = await Launcher.start({ desktop, deferStart: true });
  localAppData = launcher.env.LOCALAPPDATA;
  record = path.join(launcher.home, "engine-received.txt");
  launcher.env.KELMOR_DEV_ENGINE_RECORD = record;
  launcher.launch();
  await launcher.connect();
  // Record every engine event the page hears from now on.
  await launcher.evaluate(`(async () => {
    window.__engineEvents = [];
    for (const name of ["engine-status", "engine-org-select"]) {
      await window.launcherShell.listen(name, (e) => window.__engineEvents.push({ event: e.event, payload: e.payload }));
    }
    return true;
  })()`);
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
});

const heard = (name) =>
  launcher.evaluate(`window.__engineEvents.filter((e) => e.event === ${JSON.stringify(name)}).map((e) => e.payload)`);

test("the engine program is written once under its content tag, executable, and runs headless", async () => {
  const dir = path.join(localAppData, "KELMOR", "engine");
  // It runs once it is written whole and renamed from its temporary name.
  const engine = await waitUntil("the engine to run", eventBound, () => enginesOf(launcher.process.process.pid)[0]);
  const file = fs.readFileSync(`/proc/${engine}/cmdline`, "utf8").split("\0")[0];
  const names = fs.readdirSync(dir);
  assert.deepEqual(names, [path.basename(file)], "only the engine file, no temporary file");
  assert.equal(path.dirname(file), dir);
  const match = /^pellicor-desk-([0-9a-f]{8})\.exe$/.exec(names[0]);
  assert.ok(match, names[0]);
  const bytes = fs.readFileSync(file);
  assert.equal(crypto.createHash("sha256").update(bytes).digest("hex").slice(0, 8), match[1]);
  assert.equal(fs.statSync(file).mode & 0o777, 0o755);
  // By default the embedded program is the development engine of this build.
  const devEngine = path.resolve(path.dirname(launcherPath), "..", "tools", "dev_engine", "kelmor-dev-engine");
  if (fs.existsSync(devEngine)) assert.ok(bytes.equals(fs.readFileSync(devEngine)), "embedded bytes differ from the built engine");
});

test("the engine's status line reaches the page as engine-status with every member", async () => {
  const statuses = await waitUntil("an engine-status event", eventBound, async () => {
    const list = await heard("engine-status");
    return list.length ? list : null;
  });
  assert.deepEqual(statuses[0], {
    evt: "status",
    loggedIn: false,
    sessionExpired: false,
    rejected: false,
    rejectReason: null,
    email: null,
    name: null,
    orgId: null,
    orgName: null,
    orgLocale: null,
    root: path.join(localAppData, "KELMOR", "root"),
  });
});

test("a command from the page reaches the engine as one line and its answer comes back as an event", async () => {
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("list_orgs", {})`), null);
  const lists = await waitUntil("an engine-org-select event", eventBound, async () => {
    const list = await heard("engine-org-select");
    return list.length ? list : null;
  });
  assert.deepEqual(
    lists[0].orgs.map((o) => [o.name, o.locale ?? null]),
    [["하늘 데이터", "ko"], ["Northwind Traders", null], ["Acme Analytics", "en"]],
  );
  assert.equal(fs.readFileSync(record, "utf8"), '{"cmd":"listOrgs"}\n');
});

test("select_org reaches the engine as its exact line; a rejected call writes nothing", async () => {
  const before = fs.readFileSync(record, "utf8");
  const rejected = await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: 7, orgName: "x" })
    .then(() => "resolved", (error) => error)`);
  assert.equal(rejected, "invalid argument orgId for command select_org: invalid type: number, expected a string");
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgName: "하늘 \\"데이터\\"", orgId: "org-1" })`), null);
  const line = '{"cmd":"selectOrg","orgId":"org-1","orgLocale":null,"orgName":"하늘 \\"데이터\\""}\n';
  await waitUntil("the selectOrg line", eventBound, () => fs.readFileSync(record, "utf8").length > before.length);
  assert.equal(fs.readFileSync(record, "utf8"), before + line);
});
