// A flooding engine through the real launcher: how fast its numbered status lines reach the
// page, how long a bridge round trip takes meanwhile, and the memory of the launcher and of
// the web engine's helpers before and after. Run by hand:
//   KELMOR_LAUNCHER_DEV=BUILD/shell/kelmor-launcher-dev node tests/bench/engine_flood_bench.mjs
// KELMOR_BENCH_LINES sets the number of lines (default 300,000); KELMOR_BENCH_PAGE_STALL_MS
// keeps the page busy that long on the first line (default 0).
import { Desktop, Launcher } from "../e2e/lib/launcher.mjs";
import { connectToPage, countFloodInPage, floodingEngineEnv, memoryOf, peakWithHelpers, webEngineHelpersOf } from "../e2e/engine_support.mjs";

const LINES = Number(process.env.KELMOR_BENCH_LINES ?? 300_000);
const PAGE_STALL_MS = Number(process.env.KELMOR_BENCH_PAGE_STALL_MS ?? 0);
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

function memoryLine(label, pid) {
  const own = memoryOf(pid);
  const helpers = webEngineHelpersOf(pid).map((p) => memoryOf(p));
  const helperText = helpers.map((m) => `${mib(m.rss)} (peak ${mib(m.peak)})`).join(", ");
  console.log(`${label}: launcher ${mib(own.rss)} (peak ${mib(own.peak)}); its direct web engine helpers ${helperText}; ` +
    `peak of the launcher and every process under it, renderer included: ${mib(peakWithHelpers(pid))}`);
}

const desktop = await Desktop.start({ windowManager: true });
const launcher = await Launcher.start({ desktop, env: floodingEngineEnv("retry", LINES) });
try {
  await connectToPage(launcher);
  await countFloodInPage(launcher, { stallMs: PAGE_STALL_MS });
  const pid = launcher.process.process.pid;
  memoryLine("before the flood", pid);
  const started = Date.now();
  await launcher.evaluate(`window.launcherShell.invoke("engine_retry", {})`);
  const roundTrips = [];
  for (;;) {
    const asked = Date.now();
    await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`);
    roundTrips.push(Date.now() - asked);
    const flood = await launcher.evaluate("window.__flood");
    if (flood.last === LINES || flood.disorder) {
      console.log(`page heard ${flood.heard} of ${LINES} lines, first ${flood.first}, out of order: ${flood.disorder ?? "none"}`);
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  const seconds = (Date.now() - started) / 1000;
  roundTrips.sort((a, b) => a - b);
  console.log(`${LINES} lines in ${seconds.toFixed(1)} s: ${(LINES / seconds).toFixed(0)} lines/s to the page`);
  console.log(`app_version during the flood: median ${roundTrips[roundTrips.length >> 1]} ms, max ${roundTrips.at(-1)} ms (${roundTrips.length} calls)`);
  memoryLine("after the flood", pid);
} finally {
  await launcher.stop();
  await desktop.stop();
}
