// Start-up of the real launcher against a bare web engine window: from the process's start until
// the sign-in screen's #email is in the page's DOM. Run by hand, in a network of its own (the
// development services' ports are fixed):
//   KELMOR_LAUNCHER_DEV=BUILD/shell/kelmor-launcher-dev tests/e2e/isolate node tests/bench/startup_bench.mjs
// KELMOR_BENCH_RUNS sets the runs of each program (default 9); KELMOR_BENCH_LAUNCHER names
// another launcher executable to time against the same baseline (an earlier build, say).
//
// The two programs, one X server (Xvfb with openbox) for both:
// - the launcher: kelmor-launcher-dev with a fresh LOCALAPPDATA each run (so it writes its
//   engine every time, as on a first start), the fake account service and the development
//   update host running as the end-to-end tests start them;
// - the baseline: BUILD/tests/bench/bare_page_window, one QWebEngineView of the same fixed size
//   loading the same built page (BUILD/web/dev) from a loopback HTTP server in this process.
// They run interleaved (launcher, baseline, baseline, launcher, ...), so load from elsewhere
// on the machine falls on both alike, after one unmeasured warm-up start of each.
//
// How a start is measured, the same way for both: the start is this process's clock read just
// before the spawn. The end is stamped in the page itself: as soon as the web engine's
// DevTools port answers, this process attaches to the page and adds a script to every new
// document; that script's MutationObserver stamps performance.timeOrigin + performance.now()
// the moment #email appears. Page and bench both read the machine's wall clock; the offset
// between their two readings of it is measured over the DevTools connection afterwards and
// taken off. A run in which the page's document had already begun before the script could be
// added is marked "late" (its stamp is taken when the observer is put into that document, so it
// can only be later than the truth) and left out of the #email medians. The page's own
// phases (navigation start, HTML received, document parsed, first contentful paint: the
// sign-in screen's first paint, as the page has no content before it) come from its buffered
// performance entries, so they are there for every run, late ones included.
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Desktop, DevTools, Launcher, launcherPath, waitUntil } from "../e2e/lib/launcher.mjs";
import { AccountService, assertNoUpdateHost } from "../e2e/page_support.mjs";
import { now, pageClockOffset } from "./page_clock.mjs";

const RUNS = Number(process.env.KELMOR_BENCH_RUNS ?? 9);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const buildDir = path.resolve(path.dirname(launcherPath), "..");
const baselinePath = path.join(buildDir, "tests", "bench", "bare_page_window");
const pageDir = path.join(buildDir, "web", "dev");
// Another launcher executable to time in place of the built one (an earlier build, say).
const timedLauncher = process.env.KELMOR_BENCH_LAUNCHER;

// Runs in every new document of the page: stamps the moment #email is in the DOM.
const stampScript = `(() => {
  if (window.__benchObserving) return;
  window.__benchObserving = true;
  const stamp = () => {
    if (window.__benchEmailAt !== undefined || !document.getElementById("email")) return false;
    window.__benchEmailAt = performance.timeOrigin + performance.now();
    return true;
  };
  window.__benchEmailLate = stamp();
  if (window.__benchEmailLate) return;
  const observer = new MutationObserver(() => { if (stamp()) observer.disconnect(); });
  observer.observe(document, { childList: true, subtree: true });
})()`;

// The built page over plain HTTP on loopback, for the baseline.
async function servePage() {
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".svg": "image/svg+xml" };
  const server = http.createServer((request, response) => {
    const name = new URL(request.url, "http://127.0.0.1").pathname;
    const file = path.join(pageDir, name === "/" ? "index.html" : name);
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] ?? "application/octet-stream" });
    response.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return server;
}

// One DevTools session on a page target; an expression that throws reads as undefined.
async function attach(url) {
  const devtools = await DevTools.connect(url);
  const evaluate = async (expression) => {
    const result = await devtools.send("Runtime.evaluate", { expression, returnByValue: true });
    return result.exceptionDetails ? undefined : result.result.value;
  };
  return { send: (method, params) => devtools.send(method, params), evaluate, close: () => devtools.close() };
}

// Starts one program (prepared by Launcher.start with deferStart) and returns the milliseconds
// from its start to #email, and whether that stamp came late.
async function measure(program, pageUrlPrefix) {
  const started = now();
  program.launch();
  const target = await waitUntil("the page's DevTools target", 30000, async () => {
    if (program.process.exited) throw Object.assign(new Error(`ended early:\n${program.process.output}`), { fatal: true });
    const response = await fetch(`http://127.0.0.1:${program.port}/json/list`);
    return (await response.json()).find((t) => t.type === "page");
  }, 2);
  const page = await attach(target.webSocketDebuggerUrl);
  try {
    await page.send("Page.addScriptToEvaluateOnNewDocument", { source: stampScript });
    // The document that is there already, if the page's own has begun.
    if (String(await page.evaluate("location.href")).startsWith(pageUrlPrefix)) await page.evaluate(stampScript);
    // Polled: the stamp once there, else the observer put into a document of the page that
    // has none (the script added for new documents may have come too late for this one).
    const stamp = await waitUntil("#email", 30000, async () => {
      const seen = await page.evaluate(`location.href.startsWith(${JSON.stringify(pageUrlPrefix)}) ? ` +
        `(window.__benchEmailAt !== undefined ? [window.__benchEmailAt, window.__benchEmailLate] : window.__benchObserving ? null : "none") : null`);
      if (seen === "none") await page.evaluate(stampScript);
      return Array.isArray(seen) ? seen : null;
    }, 20);
    const best = await pageClockOffset(page.evaluate, 20);
    // Where the time went, on the page's own clock: the navigation's start, the page's HTML
    // received, the document parsed.
    const marks = await page.evaluate(`(() => {
      const n = performance.getEntriesByType("navigation")[0];
      const paint = performance.getEntriesByName("first-contentful-paint")[0];
      return [performance.timeOrigin, n.responseEnd, n.domInteractive, paint ? paint.startTime : NaN];
    })()`);
    const origin = marks[0] - best.offset - started;
    const phases = { navigation: origin, html: origin + marks[1], parsed: origin + marks[2], paint: origin + marks[3] };
    return { ms: stamp[0] - best.offset - started, late: stamp[1], phases };
  } finally {
    page.close();
    await program.stop();
  }
}

async function startUpdateHost(folder) {
  let output = "";
  const host = spawn(path.join(sourceRoot, "tools", "fake_update_host", "serve-dev"), [buildDir, "current", folder], { stdio: ["ignore", "pipe", "pipe"] });
  for (const stream of [host.stdout, host.stderr]) stream.on("data", (d) => (output += d));
  await waitUntil("the development update host", 30000, () => {
    if (host.exitCode !== null) throw Object.assign(new Error(`serve-dev ended: ${output}`), { fatal: true });
    return /serving/.test(output);
  });
  return host;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

if (!fs.existsSync(baselinePath)) throw new Error(`the baseline window is not built: ${baselinePath}`);
await assertNoUpdateHost();
const hostFolder = fs.mkdtempSync(path.join(buildDir, "startup-bench-update-"));
const server = await servePage();
const baselineUrl = `http://127.0.0.1:${server.address().port}/index.html`;
const desktop = await Desktop.start({ windowManager: true });
const accountService = await AccountService.start();
const updateHost = await startUpdateHost(hostFolder);

const programs = {
  launcher: async () => {
    const launcher = await Launcher.start({ desktop, deferStart: true });
    if (timedLauncher) launcher.executable = path.resolve(timedLauncher);
    return measure(launcher, "kelmor://");
  },
  baseline: async () => {
    const bare = await Launcher.start({ desktop, deferStart: true });
    // From a copy in its own folder, as the launcher runs.
    bare.executable = path.join(bare.home, "bin", path.basename(baselinePath));
    fs.copyFileSync(baselinePath, bare.executable);
    bare.args = [baselineUrl];
    return measure(bare, baselineUrl);
  },
};
const figures = { launcher: [], baseline: [] };
const phaseFigures = { launcher: [], baseline: [] };
const late = { launcher: 0, baseline: 0 };
try {
  for (const name of ["launcher", "baseline"]) await programs[name]();
  for (let run = 0; run < RUNS; run++) {
    const order = run % 2 === 0 ? ["launcher", "baseline"] : ["baseline", "launcher"];
    for (const name of order) {
      const { ms, late: wasLate, phases } = await programs[name]();
      console.log(`run ${run + 1} ${name}: ${ms.toFixed(1)} ms${wasLate ? " (late, left out)" : ""}`);
      phaseFigures[name].push(phases);
      if (wasLate) late[name]++;
      else figures[name].push(ms);
    }
  }
} finally {
  updateHost.kill("SIGTERM");
  await accountService.stop();
  await desktop.stop();
  server.close();
  fs.rmSync(hostFolder, { recursive: true, force: true });
}

const launcherMedian = median(figures.launcher);
const baselineMedian = median(figures.baseline);
const spread = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)} ms`;
console.log(`launcher: median ${launcherMedian.toFixed(1)} ms over ${figures.launcher.length} runs (${spread(figures.launcher)})`);
console.log(`baseline: median ${baselineMedian.toFixed(1)} ms over ${figures.baseline.length} runs (${spread(figures.baseline)})`);
const phaseMedian = (name, phase) => median(phaseFigures[name].map((p) => p[phase]));
for (const name of ["launcher", "baseline"]) {
  const of = (phase) => phaseMedian(name, phase).toFixed(1);
  console.log(`${name} medians from start over every run: navigation starts ${of("navigation")} ms, HTML received ${of("html")} ms, ` +
    `document parsed ${of("parsed")} ms, first contentful paint ${of("paint")} ms; late runs ${late[name]}`);
}
console.log(`ratio of the first contentful paints: ${(phaseMedian("launcher", "paint") / phaseMedian("baseline", "paint")).toFixed(3)}`);
console.log(`ratio launcher / baseline: ${(launcherMedian / baselineMedian).toFixed(3)}`);
