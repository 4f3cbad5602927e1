// SIGTERM, SIGINT and SIGHUP at fixed points of the start, each point held by a gate of the
// development launcher (KELMOR_DEV_START_GATES: a fifo per point, see shell/dev_start_gates.cpp)
// while the signal is sent: the launcher ends with 0 as the tray's quit ends it, an engine whose
// start was under way is told "quit" once it runs, and no temporary file is left behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Desktop, Launcher, eventBound, launcherPath, waitUntil } from "./lib/launcher.mjs";
import { readRecord } from "./engine_support.mjs";
import { launchersRunningFrom } from "./update_support.mjs";

const SIGNALS = ["SIGTERM", "SIGINT", "SIGHUP"];
const QUIT_LINE = '{"cmd":"quit"}\n';
let desktop;

before(async () => {
  desktop = await Desktop.start();
});

after(async () => {
  await desktop?.stop();
});

function tempDir(t, prefix) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// The gates of one launcher: a fifo for each held point in a folder of their own.
function gatesFor(t, points) {
  const dir = tempDir(t, "kelmor-gates-");
  for (const point of points) execFileSync("mkfifo", [path.join(dir, point)]);
  return {
    dir,
    // Resolves once the launcher waits at every held point; fails at once if it ended.
    async reached(launcher) {
      return waitUntil(`the launcher to wait at ${points.join(", ")}`, eventBound, () => {
        if (launcher.process.exited) {
          throw Object.assign(new Error(`the launcher ended before its gates:\n${launcher.process.output}`), { fatal: true });
        }
        return points.every((point) => fs.existsSync(path.join(dir, `${point}.reached`)));
      });
    },
    // Lets the launcher go on at every held point (a fifo opened for reading and writing never
    // blocks, and the launcher holds it open, so the line waits for its read).
    open() {
      for (const point of points) {
        const fd = fs.openSync(path.join(dir, point), fs.constants.O_RDWR);
        fs.writeSync(fd, "go\n");
        fs.closeSync(fd);
      }
    },
  };
}

const temporaryFiles = (dir) => (fs.existsSync(dir) ? fs.readdirSync(dir).filter((name) => name.endsWith(".tmp")) : []);

async function assertEndedWithZero(launcher, what) {
  const ended = await launcher.process.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null },
    `${what}:\n${launcher.process.output.slice(-4000)}`);
}

// Each point with the gates that hold the start there. Where the engine's start is held, the
// page's load is held too: the window's thread is then where the web engine's start keeps it
// on a slow machine, and the signal finds the launcher with nothing of its own yet running.
const POINTS = [
  { name: "before the application object exists", gates: ["before-application"], engine: false },
  { name: "before the engine's start has begun", gates: ["engine-start", "page-load"], engine: true },
  { name: "while the engine program is being written", gates: ["extraction", "page-load"], engine: true },
  { name: "before the page has loaded", gates: ["page-load"], engine: true },
];

for (const point of POINTS) {
  test(`a termination signal ${point.name} ends the launcher with 0`, async (t) => {
    for (const signal of SIGNALS) {
      const what = `${signal} ${point.name}`;
      const gates = gatesFor(t, point.gates);
      const record = path.join(tempDir(t, "kelmor-signal-record-"), "engine-received.txt");
      const launcher = await Launcher.start({
        desktop,
        deferStart: true,
        env: { KELMOR_DEV_START_GATES: gates.dir, KELMOR_DEV_ENGINE_RECORD: record },
      });
      t.after(() => launcher.stop());
      const engineDir = path.join(launcher.env.LOCALAPPDATA, "KELMOR", "engine");
      launcher.launch();
      await gates.reached(launcher);
      if (point.gates.includes("extraction")) {
        assert.equal(temporaryFiles(engineDir).length, 1, `${what}: the engine's temporary file while it is held`);
      }

      process.kill(launcher.process.process.pid, signal);
      gates.open();
      await assertEndedWithZero(launcher, what);

      if (point.engine) {
        await waitUntil(`${what}: the engine to read its quit`, eventBound, () => readRecord(record).endsWith(QUIT_LINE));
        assert.equal(readRecord(record), QUIT_LINE, what);
      } else {
        assert.equal(fs.existsSync(engineDir), false, `${what}: an engine was written`);
        assert.equal(readRecord(record), "", what);
      }
      assert.deepEqual(temporaryFiles(engineDir), [], what);
    }
  });
}

// The move out of the old folder is held with its temporary copy written: told to end there,
// the launcher completes the move and ends with 0 without starting the copy (an ending session
// wants no new launcher).
test("a termination signal while the launcher moves itself completes the move, starts no copy and ends with 0", async (t) => {
  const name = path.basename(launcherPath);
  for (const signal of SIGNALS) {
    const gates = gatesFor(t, ["relocation"]);
    const launcher = await Launcher.start({ desktop, deferStart: true, env: { KELMOR_DEV_START_GATES: gates.dir } });
    t.after(() => launcher.stop());
    const appRoot = path.join(launcher.env.LOCALAPPDATA, "KELMOR");
    launcher.executable = path.join(launcher.env.LOCALAPPDATA, "pellicor", name);
    fs.mkdirSync(path.dirname(launcher.executable), { recursive: true });
    fs.copyFileSync(launcherPath, launcher.executable);
    fs.chmodSync(launcher.executable, 0o755);
    launcher.launch();
    await gates.reached(launcher);
    assert.equal(temporaryFiles(appRoot).length, 1, `${signal}: the move's temporary copy while it is held`);

    process.kill(launcher.process.process.pid, signal);
    gates.open();
    await assertEndedWithZero(launcher, signal);

    const copy = path.join(appRoot, name);
    assert.ok(fs.readFileSync(copy).equals(fs.readFileSync(launcherPath)), `${signal}: the moved copy`);
    assert.ok(fs.existsSync(path.join(appRoot, ".relocate.json")), signal);
    assert.deepEqual(temporaryFiles(appRoot), [], signal);
    // The copy would have been started before this launcher ended, so it would run by now.
    assert.deepEqual(launchersRunningFrom(copy), [], `${signal}: a copy was started`);
    assert.equal(fs.existsSync(path.join(appRoot, "engine")), false, `${signal}: an engine was written`);
  }
});

// Once the start is over, the three signals stay blocked in every thread of the launcher (the
// web engine's start leaves them so), and what it starts gets them unblocked: the engine and the
// web engine's helpers.
test("after the start every thread of the launcher blocks the three signals, and its children do not", async (t) => {
  const launcher = await Launcher.start({ desktop });
  t.after(() => launcher.stop());
  await launcher.connect();
  const pid = launcher.process.process.pid;
  const TERMINATION = (1n << 0n) | (1n << 1n) | (1n << 14n); // SIGHUP, SIGINT, SIGTERM
  const blocked = (status) => BigInt(`0x${/^SigBlk:\s*([0-9a-f]+)$/m.exec(status)[1]}`) & TERMINATION;
  // A thread or a child may end while it is read; only those that are there count.
  const readIfThere = (file) => {
    try {
      return fs.readFileSync(file, "utf8");
    } catch {
      return null;
    }
  };
  const threads = () => fs.readdirSync(`/proc/${pid}/task`);
  for (const tid of threads()) {
    const status = readIfThere(`/proc/${pid}/task/${tid}/status`);
    if (status !== null) assert.equal(blocked(status), TERMINATION, `thread ${tid}:\n${status}`);
  }
  const children = await waitUntil("the launcher's engine and the web engine's helpers", eventBound, () => {
    const found = threads().flatMap((tid) => (readIfThere(`/proc/${pid}/task/${tid}/children`) ?? "").split(" ").filter(Boolean));
    const names = found.map((child) => readIfThere(`/proc/${child}/cmdline`) ?? "");
    return names.some((n) => n.includes("pellicor-desk-")) && names.some((n) => n.includes("QtWebEngineProcess")) ? found : null;
  });
  // A child blocks every signal for a moment while it starts a thread or a process; the mask it
  // runs with is the one it shows otherwise.
  for (const child of children) {
    let status = null;
    await waitUntil(`child ${child} to run with the three signals unblocked`, eventBound, () => {
      status = readIfThere(`/proc/${child}/status`);
      return status === null || blocked(status) === 0n;
    }, 20).catch((error) => {
      throw new Error(`${error.message}:\n${status}`);
    });
  }
});
