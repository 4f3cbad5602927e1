// Round trip of a synchronous engine command through the real launcher: from the page's
// invoke to the line read by the engine, over 1,000 calls of select_org. Run by hand:
//   KELMOR_LAUNCHER_DEV=BUILD/shell/kelmor-launcher-dev node tests/bench/bridge_roundtrip_bench.mjs
// The development engine appends each line it reads to KELMOR_DEV_ENGINE_RECORD; here that is
// a FIFO, so this process sees each line the moment the engine has read it. The page and this
// process stamp times on the wall clock of one machine; the offset between the two clocks is
// measured over the DevTools connection and taken off.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher } from "../e2e/lib/launcher.mjs";
import { now, pageClockOffset } from "./page_clock.mjs";

const CALLS = Number(process.env.KELMOR_BENCH_CALLS ?? 1000);

function percentile(sorted, p) {
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

function summary(label, values) {
  const sorted = [...values].sort((a, b) => a - b);
  const fmt = (v) => `${v.toFixed(3)} ms`;
  console.log(`${label}: median ${fmt(percentile(sorted, 50))}, p99 ${fmt(percentile(sorted, 99))}, ` +
    `min ${fmt(sorted[0])}, max ${fmt(sorted[sorted.length - 1])} (${sorted.length} calls)`);
}

const desktop = await Desktop.start();
const launcher = await Launcher.start({ desktop, deferStart: true });
try {
  const fifo = path.join(launcher.home, "engine-lines.fifo");
  execFileSync("mkfifo", [fifo]);
  launcher.env.KELMOR_DEV_ENGINE_RECORD = fifo;
  const arrivals = new Map();
  let pending = "";
  const stream = fs.createReadStream(fifo, { encoding: "utf8", highWaterMark: 1 << 16 });
  stream.on("data", (chunk) => {
    const at = now();
    pending += chunk;
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
      const line = pending.slice(0, end);
      pending = pending.slice(end + 1);
      const match = /"orgId":"bench-(\d+)"/.exec(line);
      if (match) arrivals.set(Number(match[1]), at);
    }
  });
  launcher.launch();
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");

  const best = await pageClockOffset((expression) => launcher.evaluate(expression), 50);

  const stamps = await launcher.evaluate(`(async () => {
    const stamps = [];
    for (let i = 0; i < ${CALLS}; i++) {
      const start = performance.timeOrigin + performance.now();
      await window.launcherShell.invoke("select_org", { orgId: "bench-" + i, orgName: "벤치 " + i, orgLocale: "ko" });
      stamps.push([start, performance.timeOrigin + performance.now()]);
    }
    return stamps;
  })()`);
  const deadline = Date.now() + 10000;
  while (arrivals.size < CALLS && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));

  const toEngine = [];
  const answered = [];
  stamps.forEach(([start, end], i) => {
    answered.push(end - start);
    if (arrivals.has(i)) toEngine.push(arrivals.get(i) + best.offset - start);
  });
  console.log(`clock offset page - bench ${best.offset.toFixed(3)} ms (probe width ${best.width.toFixed(3)} ms)`);
  summary("invoke -> line read by the engine", toEngine);
  summary("invoke -> answer in the page", answered);
  stream.destroy();
} finally {
  await launcher.stop();
  await desktop.stop();
}
