// An engine that writes event lines as fast as it can is held back by its own pipe: the events
// on their way to the page stay within a bound, so the launcher's memory stays where it was,
// the window keeps answering, and every line still reaches the page, in order.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher } from "./lib/launcher.mjs";
import { connectToPage, countFloodInPage, floodingEngineEnv, peakWithHelpers } from "./engine_support.mjs";

// Enough lines to take a hundred megabytes and more while they wait for a page that has fallen
// behind (as before the bound), few enough to reach the page in a minute or two on a loaded
// machine.
const LINES = 300_000;
// What the peak resident memory of the launcher and its web engine's helpers together may grow
// by over that of a launcher with its page loaded and no flood. With the bound it grows by
// about a megabyte (see tests/bench/engine_flood_bench.mjs).
const GROWTH_BOUND_KIB = 64 * 1024;
// The page is busy this long on the first line of the flood, as a page that falls behind is.
const PAGE_STALL_MS = 10_000;

let desktop;
let reference;

before(async () => {
  desktop = await Desktop.start();
  const quiet = await Launcher.start({ desktop });
  try {
    await connectToPage(quiet);
    assert.equal(await quiet.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
    reference = peakWithHelpers(quiet.process.process.pid);
  } finally {
    await quiet.stop();
  }
});

after(async () => {
  await desktop?.stop();
});

const appVersion = (launcher) => launcher.evaluate(`window.launcherShell.invoke("app_version", {})`);

test("a flood of numbered status lines reaches the page whole and in order, and the memory stays bounded", async (t) => {
  const launcher = await Launcher.start({ desktop, env: floodingEngineEnv("retry", LINES) });
  t.after(() => launcher.stop());
  await connectToPage(launcher);
  await countFloodInPage(launcher, { stallMs: PAGE_STALL_MS });
  await launcher.evaluate(`window.launcherShell.invoke("engine_retry", {})`);
  // The window answers all along.
  await launcher.waitFor(`(async () => (await window.launcherShell.invoke("app_version", {})) === "1.3.7" &&
    window.__flood.last === ${LINES})()`, 280_000);
  assert.deepEqual(await launcher.evaluate("window.__flood"), { first: 1, last: LINES, heard: LINES, disorder: null });
  const peak = peakWithHelpers(launcher.process.process.pid);
  assert.ok(peak - reference < GROWTH_BOUND_KIB, `peak ${peak} KiB against ${reference} KiB without a flood`);
});

test("a flood that begins before the page listens leaves the page loading and the memory bounded", async (t) => {
  const launcher = await Launcher.start({ desktop, env: floodingEngineEnv("start", LINES) });
  t.after(() => launcher.stop());
  await connectToPage(launcher);
  await countFloodInPage(launcher);
  assert.equal(await appVersion(launcher), "1.3.7");
  // The engine answers list_orgs only after its whole flood: once the page has the answer,
  // every line of the flood has gone through the launcher.
  await launcher.evaluate(`(async () => {
    window.__orgs = false;
    await window.launcherShell.listen("engine-org-select", () => (window.__orgs = true));
    await window.launcherShell.invoke("list_orgs", {});
    return true;
  })()`);
  await launcher.waitFor("window.__orgs", 280_000);
  // Lines sent before the page listened are lost; those after reach it in order, to the last.
  const flood = await launcher.evaluate("window.__flood");
  assert.equal(flood.disorder, null);
  if (flood.heard > 0) {
    assert.equal(flood.last, LINES);
    assert.equal(flood.heard, LINES - flood.first + 1);
  }
  const peak = peakWithHelpers(launcher.process.process.pid);
  assert.ok(peak - reference < GROWTH_BOUND_KIB, `peak ${peak} KiB against ${reference} KiB without a flood`);
});
