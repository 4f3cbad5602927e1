// How long the window's thread is held while the system's opener runs a handler in the
// foreground: the page calls app_version back to back during open_folder, open_signup and
// google_login, whose stand-in xdg-open stays in the foreground for 3 s, and prints the round
// trips (a stalled GUI thread shows as one long round trip). Run by hand:
//   KELMOR_LAUNCHER_DEV=BUILD/shell/kelmor-launcher-dev node tests/bench/opener_stall_bench.mjs
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher } from "../e2e/lib/launcher.mjs";

const FOREGROUND_SECONDS = 3;

const desktop = await Desktop.start();
const launcher = await Launcher.start({ desktop, deferStart: true });
try {
  const bin = path.join(launcher.home, "opener-bin");
  fs.mkdirSync(bin);
  fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nexec sleep ${FOREGROUND_SECONDS}\n`, { mode: 0o755 });
  launcher.env.PATH = `${bin}:${process.env.PATH}`;
  launcher.launch();
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");

  for (const [command, args] of [["open_folder", { path: "/tmp" }], ["open_signup", { locale: "en" }], ["google_login", {}]]) {
    const figures = await launcher.evaluate(`(async () => {
      const trips = [];
      let done = false;
      launcherShell.invoke(${JSON.stringify(command)}, ${JSON.stringify(args)}).finally(() => (done = true));
      const until = performance.now() + ${FOREGROUND_SECONDS * 1000};
      while (!done && performance.now() < until) {
        const start = performance.now();
        await launcherShell.invoke("app_version", {});
        trips.push(performance.now() - start);
      }
      trips.sort((a, b) => a - b);
      return { calls: trips.length, median: trips[Math.floor(trips.length / 2)], max: trips[trips.length - 1] };
    })()`);
    console.log(`${command}: app_version round trips while the handler runs: ${figures.calls} calls, ` +
      `median ${figures.median.toFixed(2)} ms, longest ${figures.max.toFixed(2)} ms (goal: no stall over 50 ms)`);
  }
} finally {
  await launcher.stop();
  await desktop.stop();
}
