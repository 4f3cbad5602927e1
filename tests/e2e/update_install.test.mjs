// The self-update with the real launcher: the page's automatic update at start-up finds 1.3.8
// on the update host, the launcher checks and swaps its own executable, starts the new one and
// ends; a refused signature changes nothing; after a new launcher that could not be started,
// the launcher installs nothing more.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import os from "node:os";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";
import {
  AdoptedProcess,
  StdinTap,
  UpdateHost,
  currentBuild,
  engineProcesses,
  isRunning,
  killLaunchersIn,
  launchersRunningFrom,
  nextBuild,
  otherKey,
  watchFolder,
} from "./update_support.mjs";

const QUIT_LINE = '{"cmd":"quit"}';
const SIGNATURE_REFUSED = "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";
const INSTALLATION_RUNNING = "이미 업데이트를 설치하고 있습니다.";

let desktop;
let host;

before(async () => {
  for (const file of [currentBuild, nextBuild]) assert.ok(fs.existsSync(file), `not built: ${file}`);
  desktop = await Desktop.start();
  host = await UpdateHost.start();
});

after(async () => {
  await host?.stop();
  await desktop?.stop();
});

// A launcher started from a copy in a folder of its own (the swap renames the running
// executable), its engine recording what it receives.
// engineEnv: more of the development engine's settings.
async function startLauncher(t, engineEnv = {}) {
  const launcher = await Launcher.start({ desktop, deferStart: true });
  const launcherExe = launcher.executable;
  const launcherDir = path.dirname(launcherExe);
  const record = path.join(launcher.home, "engine-received.txt");
  Object.assign(launcher.env, { KELMOR_DEV_ENGINE_RECORD: record, ...engineEnv });
  t.after(async () => {
    await killLaunchersIn(launcherDir);
    await launcher.stop();
  });
  launcher.launch();
  const folderNames = () => fs.readdirSync(launcherDir).sort();
  return { launcher, record, localAppData: launcher.env.LOCALAPPDATA, launcherExe, launcherDir, folderNames };
}

const received = (record) => (fs.existsSync(record) ? fs.readFileSync(record, "utf8").split("\n").filter(Boolean) : []);

// The single engine process that `launcherPid` started, once it runs.
const engineOf = (localAppData, launcherPid) =>
  waitUntil(`the engine of launcher ${launcherPid}`, eventBound, () => {
    const engines = engineProcesses(localAppData).filter((p) => p.ppid === launcherPid);
    return engines.length === 1 ? engines[0] : null;
  });

// Connects once the page's bridge is there (a successor's page may still be setting it up).
async function connectToPage(launcher) {
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");
}

// Settles a command from the page into {ok, value}.
const invoke = (launcher, command) =>
  launcher.evaluate(
    `window.launcherShell.invoke(${JSON.stringify(command)}, {}).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`,
  );

// The answer of an install_update of the test's own. The page's automatic update may still hold
// the installation; its outcome is not shown.
const installAnswer = (launcher, what) =>
  waitUntil(`install_update to answer (${what})`, eventBound, async () => {
    const answer = await invoke(launcher, "install_update");
    return answer.value === INSTALLATION_RUNNING ? null : answer;
  }, 250);

test("the automatic update at start-up swaps in 1.3.8, starts it and ends with 0; the next start sweeps the old copy", async (t) => {
  const newBytes = await host.publish({ executable: nextBuild });
  // The engines read nothing: every line the launcher writes stays in the pipe, where the
  // test reads it after the launcher has killed the engine.
  const { launcher, localAppData, launcherExe, launcherDir, folderNames } = await startLauncher(t, { KELMOR_DEV_ENGINE_STOP_READING: "start" });
  const oldBytes = fs.readFileSync(currentBuild);
  const oldPid = launcher.process.process.pid;
  // The successor shares the first process's group; ending the group ends what it left.
  const first = launcher.process;
  t.after(() => first.kill());
  const oldCopy = `pellicor-old-${oldPid}.exe`;
  const watch = watchFolder(launcherDir, oldCopy);
  t.after(() => watch.stop());

  const oldEngine = await engineOf(localAppData, oldPid);
  const oldEngineInput = new StdinTap(oldEngine.pid);
  t.after(() => oldEngineInput.close());
  // Polled: a long race against the exit would keep its timer, and the test process, alive.
  await waitUntil("the launcher to end after the swap", eventBound, () => launcher.process.exited);
  const ended = await launcher.process.exit;
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, launcher.process.output);

  // The successor runs from the launcher path, which holds the new bytes.
  // The successor writes to the standard streams it inherited, which the first process's
  // output collects.
  const successorPid = await waitUntil("a launcher running from the launcher path", eventBound, () =>
    launchersRunningFrom(launcherExe).find((p) => p.pid !== oldPid)?.pid,
  ).catch((error) => {
    throw new Error(`${error.message}\nfolder: ${folderNames()}\noutput:\n${first.output.slice(-4000)}`);
  });
  assert.ok(fs.readFileSync(launcherExe).equals(newBytes), "the launcher path does not hold the new executable");
  assert.equal(fs.statSync(launcherExe).mode & 0o111, 0o111, "the new executable is not executable");
  assert.ok(watch.seen.has(`pellicor-update-${oldPid}.exe`), `no update file was written: ${[...watch.seen]}`);
  assert.ok(watch.bytes, `the old copy ${oldCopy} never appeared: ${[...watch.seen]}`);
  assert.ok(watch.bytes.equals(oldBytes), "the old copy does not hold the previous executable");

  // The previous engine was told to quit and is gone; the successor started its own.
  await waitUntil("the previous engine to end", eventBound, () => !isRunning(oldEngine.pid));
  assert.deepEqual(oldEngineInput.unread().split("\n").filter(Boolean), [QUIT_LINE], "the engine was not sent the quit line alone");
  const newEngine = await engineOf(localAppData, successorPid);
  assert.notEqual(newEngine.pid, oldEngine.pid);

  // The successor inherited the DevTools address, which the ended process released.
  launcher.devtools?.close();
  launcher.process = new AdoptedProcess(successorPid);
  await connectToPage(launcher);
  assert.deepEqual(await invoke(launcher, "app_version"), { ok: true, value: "1.3.8" });
  // Its own start-up sweep removed the old copy (Linux lets a running executable be deleted),
  // and 1.3.8 does not update itself again.
  assert.deepEqual(await invoke(launcher, "check_update"), { ok: true, value: null });
  await waitUntil("the successor's sweep of the leftovers", eventBound, () => folderNames().join() === path.basename(launcherExe));

  // Quit and started once more: the folder keeps only the launcher, which is 1.3.8.
  await launcher.process.kill();
  launcher.devtools.close();
  fs.writeFileSync(path.join(launcherDir, "pellicor-old-1.exe"), "left by an earlier update");
  fs.writeFileSync(path.join(launcherDir, "pellicor-update-2.exe"), "left by an earlier update");
  launcher.launch();
  await connectToPage(launcher);
  assert.deepEqual(await invoke(launcher, "app_version"), { ok: true, value: "1.3.8" });
  assert.deepEqual(folderNames(), [path.basename(launcherExe)]);
  assert.ok(fs.readFileSync(launcherExe).equals(newBytes));
});

test("a refused signature leaves the launcher, its engine and its folder as they were", async (t) => {
  const cases = [
    { what: "signed with another key", publish: { executable: nextBuild, key: otherKey } },
    {
      what: "one byte changed after signing",
      publish: { executable: nextBuild, tamper: (bytes) => ((bytes[bytes.length >> 1] ^= 0x01), bytes) },
    },
  ];
  await host.publish(cases[0].publish);
  const { launcher, record, localAppData, launcherExe, folderNames } = await startLauncher(t);
  const before = fs.readFileSync(currentBuild);
  const pid = launcher.process.process.pid;
  await launcher.connect();
  const engine = await engineOf(localAppData, pid);

  for (const { what, publish } of cases) {
    await host.publish(publish);
    const outcome = await installAnswer(launcher, what);
    assert.deepEqual(outcome, { ok: false, value: SIGNATURE_REFUSED }, `${what}: ${JSON.stringify(outcome)}`);

    assert.equal(launcher.process.exited, false, `${what}: the launcher ended`);
    assert.deepEqual(folderNames(), [path.basename(launcherExe)], what);
    assert.ok(fs.readFileSync(launcherExe).equals(before), `${what}: the launcher executable changed`);
    assert.deepEqual(engineProcesses(localAppData).map((p) => p.pid), [engine.pid], `${what}: the engine was touched`);
    assert.ok(!received(record).includes(QUIT_LINE), `${what}: the engine was told to quit`);

    // A later command still reaches the same engine.
    const count = received(record).filter((line) => line === '{"cmd":"listOrgs"}').length;
    assert.deepEqual(await invoke(launcher, "list_orgs"), { ok: true, value: null }, what);
    await waitUntil(`${what}: the engine to receive listOrgs`, eventBound, () =>
      received(record).filter((line) => line === '{"cmd":"listOrgs"}').length === count + 1,
    );
  }
});

// Linux lets a running program's file be replaced; the launcher still updates the file at the
// path it was started from, not the name the kernel gives the replaced image.
test("a launcher whose file was replaced while it runs updates the file at its path", async (t) => {
  host.withdraw();
  const { launcher, launcherExe, folderNames } = await startLauncher(t);
  const first = launcher.process;
  t.after(() => first.kill());
  const pid = first.process.pid;
  await connectToPage(launcher);

  const fresh = `${launcherExe}.fresh`;
  fs.copyFileSync(currentBuild, fresh);
  fs.chmodSync(fresh, 0o755);
  fs.renameSync(fresh, launcherExe);
  assert.equal(fs.readlinkSync(`/proc/${pid}/exe`), `${launcherExe} (deleted)`);

  const newBytes = await host.publish({ executable: nextBuild });
  // A successful installation never answers: the process ends.
  await launcher.evaluate(`void window.launcherShell.invoke("install_update", {}), true`);
  await waitUntil("the launcher to end after the swap", eventBound, () => first.exited);
  const ended = await first.exit;
  assert.deepEqual({ code: ended.code, signal: ended.signal }, { code: 0, signal: null }, first.output);
  const successorPid = await waitUntil("a launcher running from the launcher path", eventBound, () =>
    launchersRunningFrom(launcherExe).find((p) => p.pid !== pid)?.pid,
  ).catch((error) => {
    throw new Error(`${error.message}\nfolder: ${folderNames()}\noutput:\n${first.output.slice(-4000)}`);
  });
  assert.ok(fs.readFileSync(launcherExe).equals(newBytes));
  launcher.devtools.close();
  launcher.process = new AdoptedProcess(successorPid);
  await connectToPage(launcher);
  assert.deepEqual(await invoke(launcher, "app_version"), { ok: true, value: "1.3.8" });
});

// The answer of an installation whose new launcher cannot start: the failed start, or, when the
// page's automatic update got there first, the refusal of every later installation of the
// process, which keeps the previous launcher as its old copy.
const keptError = (launcherDir, pid) =>
  `이전 실행파일이 ${path.join(launcherDir, `pellicor-old-${pid}.exe`)}에만 남아 있어 이번 실행에서는 업데이트를 더 설치하지 않습니다. 런처를 다시 실행한 뒤 시도하세요.`;
function assertFailedStart(answer, launcherDir, pid) {
  assert.equal(answer.ok, false, JSON.stringify(answer));
  if (answer.value === keptError(launcherDir, pid)) return;
  assert.match(answer.value, /^재시작 실패\(교체는 완료 — 수동 재실행하면 새 버전\): .+ \(엔진은 다시 띄웠습니다\)$/);
}

// The swap puts a signed file in place that is no program, so the new launcher cannot be
// started: the launcher goes on running with a new engine and still holds its single-instance
// guard, so a second launch hands over to it instead of starting another launcher.
test("an update whose new launcher cannot start leaves one launcher, to which a second launch hands over", async (t) => {
  const notAProgram = path.join(host.root, "not-a-program");
  fs.writeFileSync(notAProgram, Buffer.alloc(1_200_000));
  await host.publish({ executable: notAProgram });
  const { launcher, localAppData, launcherExe, launcherDir } = await startLauncher(t);
  const pid = launcher.process.process.pid;
  await connectToPage(launcher);

  assertFailedStart(await installAnswer(launcher, "a new launcher that cannot start"), launcherDir, pid);
  assert.ok(fs.readFileSync(launcherExe).equals(fs.readFileSync(notAProgram)), "the new file is in place");
  const engine = await engineOf(localAppData, pid);

  // The launcher path holds no program now; the second launch is the build itself, with the
  // same environment (and so the same guard).
  const second = launcher.startAnother({ executable: currentBuild });
  const ended = await second.waitForExit(eventBound);
  assert.deepEqual(ended && { code: ended.code, signal: ended.signal }, { code: 0, signal: null }, second.output);
  assert.equal(launcher.process.exited, false);
  assert.deepEqual(engineProcesses(localAppData).map((p) => p.pid), [engine.pid], "one engine, the first launcher's");
  assert.deepEqual(await invoke(launcher, "app_version"), { ok: true, value: "1.3.7" });
});

// The engine asks for an update whenever it starts, and the published launcher cannot start.
// The first installation puts it in place, fails to start it and starts the engine again, which
// asks for an update again: this process installs nothing more. The page's checks go on, each
// followed by an installation that is refused at once, without a download and without
// stopping the engine, and the old copy, the only launcher left that starts, stays the
// previous launcher.
test("after a new launcher failed to start, the engine's update requests download and install nothing more", async (t) => {
  host.withdraw();
  const scriptFolder = fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-e2e-self-update-script-"));
  t.after(() => fs.rmSync(scriptFolder, { recursive: true, force: true }));
  const script = path.join(scriptFolder, "engine-script");
  fs.writeFileSync(script, 'start {"evt":"selfUpdate"}\nlistOrgs {"evt":"selfUpdate"}\n');
  const { launcher, localAppData, launcherExe, launcherDir, folderNames } = await startLauncher(t, { KELMOR_DEV_ENGINE_SCRIPT: script });
  const previous = fs.readFileSync(launcherExe);
  const pid = launcher.process.process.pid;
  const oldCopy = path.join(launcherDir, `pellicor-old-${pid}.exe`);
  await connectToPage(launcher);
  const firstEngine = await engineOf(localAppData, pid);

  const notAProgram = path.join(host.root, "not-a-program");
  fs.writeFileSync(notAProgram, Buffer.alloc(1_200_000));
  const published = await host.publish({ executable: notAProgram });
  // The file's tests share the host: this test's downloads count from here.
  const downloadsBefore = host.downloads();
  const downloads = () => host.downloads() - downloadsBefore;
  assertFailedStart(await installAnswer(launcher, "the first installation"), launcherDir, pid);
  const engine = await waitUntil("the engine started again", eventBound, () => {
    const engines = engineProcesses(localAppData).filter((p) => p.ppid === pid);
    return engines.length === 1 && engines[0].pid !== firstEngine.pid ? engines[0] : null;
  });

  // Rounds of the engine asking for an update (its start after the failure, then one per
  // listOrgs), each seen as the page's check_update at the update host. A request that meets
  // the page's update still running is dropped by the page, so a round that does not show is
  // asked for again.
  const manifestRequests = () => host.requests("/launcher/portable-latest.json");
  for (let round = 1; round <= 4; round++) {
    const seen = manifestRequests();
    await waitUntil(`the page's check_update of round ${round}`, eventBound, async () => {
      if (manifestRequests() > seen) return true;
      await invoke(launcher, "list_orgs");
      return false;
    }, 1000);
  }

  t.diagnostic(`downloads: ${downloads()}`);
  assert.equal(downloads(), 1, "the new launcher was downloaded again");
  assert.ok(fs.readFileSync(oldCopy).equals(previous), "the old copy is no longer the previous launcher");
  assert.ok(fs.readFileSync(launcherExe).equals(published));
  assert.deepEqual(folderNames(), [path.basename(launcherExe), path.basename(oldCopy)].sort());
  assert.deepEqual(engineProcesses(localAppData).map((p) => p.pid), [engine.pid], "the engine was stopped again");
  assert.equal(launcher.process.exited, false);
  // The check still names the version; the installation says why nothing comes.
  assert.deepEqual(await invoke(launcher, "check_update"), { ok: true, value: "1.3.8" });
  assert.deepEqual(await invoke(launcher, "install_update"), { ok: false, value: keptError(launcherDir, pid) });
});
