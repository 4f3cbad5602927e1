// Two launchers started at the same moment by the same user with the same folders: one runs
// (one window, one engine, the one listener on the guard's name) and the other hands over to it
// and ends with 0. Pairs after pairs, each in fresh folders; KELMOR_E2E_PAIRS sets how many.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, eventBound, freePort, waitUntil } from "./lib/launcher.mjs";
import { enginesOf } from "./engine_support.mjs";
import { processes } from "./update_support.mjs";

const pairs = Number(process.env.KELMOR_E2E_PAIRS ?? 20);
const TITLE = "KELMOR 런처";
const engineFailure = /엔진 (?:추출|기동) 실패.*/;
let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await desktop?.stop();
});

// The process ids among `pids` that listen on the guard's socket in the folder `runtime`
// (/proc/net/unix: flags 00010000 mark a listening socket, then type, state, inode and the path
// it was bound to). The socket is bound in a fresh folder beside its name ("<folder>/s") and
// renamed into place, so /proc/net/unix names that first path. A listener whose file another
// process replaced still counts: it runs on as an instance.
function listenersOn(runtime, pids) {
  const bound = (file) => path.basename(file) === "s" && path.dirname(path.dirname(file)) === runtime;
  const inodes = new Set(
    fs.readFileSync("/proc/net/unix", "utf8").split("\n")
      .map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields[3] === "00010000" && fields[7] && bound(fields[7]))
      .map((fields) => `socket:[${fields[6]}]`),
  );
  return pids.filter((pid) => {
    try {
      return fs.readdirSync(`/proc/${pid}/fd`).some((fd) => {
        try {
          return inodes.has(fs.readlinkSync(`/proc/${pid}/fd/${fd}`));
        } catch {
          return false;
        }
      });
    } catch {
      return false;
    }
  });
}

const windowsOf = (pid) => desktop.windowsOf(pid, TITLE);

// Starts two launchers one right after the other and waits until each has either ended or
// listens on the guard's name; then, for each that runs, until its window shows and its engine
// runs or has failed to start.
async function racePair(t) {
  // The launcher's error records on standard error: an engine that could not be started is
  // counted as that, not waited for.
  const first = await Launcher.start({ desktop, deferStart: true, env: { QT_LOGGING_RULES: "app_lib.critical=true" } });
  // Its own DevTools port, so that a second launcher that wrongly runs on is not stopped by
  // the first's port.
  const secondEnv = { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${await freePort()}` };
  first.launch();
  const second = first.startAnother({ env: secondEnv });
  t.after(async () => {
    await second.kill();
    await first.stop();
  });
  const launchers = [first.process, second];
  const runtime = path.join(first.home, "runtime");
  const pids = launchers.map((child) => child.process.pid);

  // What the launchers said and started, for a wait that fails.
  const explained = (error) => {
    const all = processes();
    const lines = launchers.map((child, i) => {
      const children = all.filter((p) => p.ppid === pids[i]).map((p) => `${p.pid} ${p.cmdline.replaceAll("\0", " ")}`);
      return `launcher ${pids[i]} ${child.exited ? "ended" : "runs"}; its processes:\n${children.join("\n")}\nits output:\n${child.output.slice(-2000)}`;
    });
    error.message += `\n${lines.join("\n---\n")}`;
    throw error;
  };
  await waitUntil("each launcher to end or to listen on the guard's name", eventBound, () =>
    launchers.every((child, i) => child.exited || listenersOn(runtime, [pids[i]]).length === 1)).catch(explained);
  const running = launchers.filter((child) => !child.exited);
  const listeners = listenersOn(runtime, pids);
  for (const child of running) {
    const pid = child.process.pid;
    await waitUntil(`the window of launcher ${pid}`, eventBound, async () => (await windowsOf(pid)).length > 0).catch(explained);
    await waitUntil(`the engine of launcher ${pid} or its failure`, eventBound,
      () => enginesOf(pid).length > 0 || engineFailure.test(child.output)).catch(explained);
  }
  const ended = await Promise.all(launchers.filter((child) => child.exited).map((child) => child.exit));
  return {
    running: running.length,
    listeners: listeners.length,
    windows: (await Promise.all(pids.map(windowsOf))).flat().length,
    engines: pids.flatMap(enginesOf).length,
    engineFailures: launchers.map((child) => engineFailure.exec(child.output)?.[0]).filter(Boolean),
    ended: ended.map(({ code, signal }) => (signal ? signal : code)),
    survivor: running.length === 1 ? (running[0] === first.process ? "first" : "second") : "-",
    output: launchers.map((child) => child.output).join("\n---\n"),
  };
}

test(`each of ${pairs} pairs of launchers started together leaves one launcher, and the other ends with 0`, async (t) => {
  const counts = [];
  for (let i = 1; i <= pairs; i++) {
    await t.test(`pair ${i}`, async (pt) => {
      const pair = await racePair(pt).catch((error) => {
        counts.push("?");
        throw error;
      });
      const { output, ...figures } = pair;
      console.log(`pair ${i}: ${JSON.stringify(figures)}`);
      counts.push(pair.running);
      const { running, listeners, windows, ended } = pair;
      assert.deepEqual(
        { running, listeners, windows, engineStarts: pair.engines + pair.engineFailures.length, ended },
        { running: 1, listeners: 1, windows: 1, engineStarts: 1, ended: [0] },
        output.slice(-4000),
      );
    });
  }
  console.log(`launchers left per pair: ${counts.join(" ")}`);
  assert.deepEqual(counts, counts.map(() => 1));
});
