// What the engine's end-to-end tests share: a development engine that stops reading its
// standard input, and the launcher's texts for a send that the engine does not take.
import fs from "node:fs";
import { eventBound, waitUntil } from "./lib/launcher.mjs";

export const sendTimedOut = "엔진 명령 전송 실패: 엔진이 5초 동안 입력을 읽지 않았습니다";
export const inputCutOff = "엔진 명령 전송 실패: 엔진이 명령을 끝까지 읽지 않아 입력이 끊겼습니다. 런처를 다시 시작하세요";

const retryLine = '{"cmd":"retry"}\n';

// Connects to the launcher's page and waits for its page-side API.
export async function connectToPage(launcher) {
  await launcher.connect();
  await launcher.waitFor("typeof window.launcherShell?.listen === 'function'");
}

// The environment of a launcher whose engine records what it reads into `record` and reads
// nothing more once it has read the "retry" command.
export function stallingEngineEnv(record) {
  return { KELMOR_DEV_ENGINE_RECORD: record, KELMOR_DEV_ENGINE_STOP_READING: "retry" };
}

export const readRecord = (file) => (fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "");

// Sends "retry" and waits until the engine has read it: from then on it reads nothing.
export async function stopEngineReading(launcher, record) {
  await launcher.waitFor("typeof window.launcherShell?.invoke === 'function'");
  await launcher.evaluate(`window.launcherShell.invoke("engine_retry", {})`);
  await waitUntil("the engine to read its last line", eventBound, () => readRecord(record).endsWith(retryLine));
}

// Settles a call in the page without throwing: "ok" or the rejection's text.
export const settled = (call) => `${call}.then(() => "ok", (error) => String(error))`;

// A select_org line of exactly 4,096 bytes: one page of a pipe, taken whole or not at all.
export const selectOrgLine = (id) => `{"cmd":"selectOrg","orgId":"${id}","orgLocale":null,"orgName":null}\n`;
export const pageSizedId = "p".repeat(4096 - selectOrgLine("").length);
export const pageSizedSelectOrg = () => `window.launcherShell.invoke("select_org", { orgId: "${pageSizedId}" })`;

// Fills the stalled engine's standard-input pipe with whole lines until one finds no room
// and fails with the bound's text; afterwards not one byte more fits. Answers how many went in.
export async function fillEnginePipe(launcher) {
  for (let sent = 0; sent < 1024; sent++) {
    const outcome = await launcher.evaluate(settled(pageSizedSelectOrg()));
    if (outcome === "ok") continue;
    if (outcome !== sendTimedOut) throw new Error(`unexpected answer after ${sent} lines: ${outcome}`);
    return sent;
  }
  throw new Error("the engine's pipe never filled");
}

// Waits until the engine that the launcher `pid` started is blocked reading its standard input
// (read on descriptor 0, or a poll of its one input descriptor), and answers its process id.
// It has then written what it writes at its start, so it reads a line sent next even if the
// launcher ends at once after sending it: an engine that wrote to an ended launcher would die of
// the broken pipe before reading.
export async function engineWaitingForInput(pid) {
  return waitUntil("the engine to wait for its input", eventBound, () => {
    for (const engine of enginesOf(pid)) {
      let call = "";
      try {
        call = fs.readFileSync(`/proc/${engine}/syscall`, "utf8");
      } catch {
        continue;
      }
      // read(0, ...), poll(fds, 1, ...) or ppoll(fds, 1, ...)
      if (/^(0 0x0 |7 0x[0-9a-f]+ 0x1 |271 0x[0-9a-f]+ 0x1 )/.test(call)) return engine;
    }
    return null;
  });
}

// The process ids of the engines that the launcher `pid` started (its file, then
// "--headless").
export function enginesOf(pid) {
  return fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const cmdline = fs.readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0");
      const parent = /^\S+ \(.*\) \S+ (\d+)/.exec(fs.readFileSync(`/proc/${p}/stat`, "utf8"))?.[1];
      return /pellicor-desk-[0-9a-f]{8}\.exe$/.test(cmdline[0]) && cmdline[1] === "--headless" && Number(parent) === pid;
    } catch {
      return false;
    }
  });
}

// Takes out, as a second reader of the engine's standard input, whatever the launcher wrote
// there that the engine has not read.
export function drainEngineInput(enginePid) {
  const fd = fs.openSync(`/proc/${enginePid}/fd/0`, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  const chunks = [];
  const buffer = Buffer.alloc(1 << 16);
  try {
    for (;;) {
      let n;
      try {
        n = fs.readSync(fd, buffer, 0, buffer.length, null);
      } catch (error) {
        if (error.code === "EAGAIN") break;
        throw error;
      }
      if (n === 0) break;
      chunks.push(Buffer.from(buffer.subarray(0, n)));
    }
  } finally {
    fs.closeSync(fd);
  }
  return Buffer.concat(chunks).toString("utf8");
}

// The environment of a launcher whose engine writes `count` numbered status lines (`seq` 1 to
// count) as fast as it can after its answer to `trigger` (a cmd value, or "start").
export function floodingEngineEnv(trigger, count) {
  return { KELMOR_DEV_ENGINE_FLOOD: `${trigger} ${count}` };
}

// From now on the page counts the numbered engine-status events it hears and notes the first
// one out of order (window.__flood: first, last, heard, disorder). With stallMs the page is
// busy that long on the first of them, as a page that falls behind would be.
export async function countFloodInPage(launcher, { stallMs = 0 } = {}) {
  await launcher.evaluate(`(async () => {
    const flood = (window.__flood = { first: null, last: 0, heard: 0, disorder: null });
    await window.launcherShell.listen("engine-status", (e) => {
      const seq = e.payload && e.payload.seq;
      if (typeof seq !== "number") return;
      if (flood.first === null) {
        flood.first = seq;
        for (const until = performance.now() + ${stallMs}; performance.now() < until; );
      } else if (seq !== flood.last + 1 && flood.disorder === null) flood.disorder = seq + " after " + flood.last;
      flood.last = seq;
      flood.heard++;
    });
    return true;
  })()`);
}

// Resident and peak resident memory of a process, in KiB.
export function memoryOf(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
  const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(status)?.[1] ?? NaN);
  return { rss: field("VmRSS"), peak: field("VmHWM") };
}

// Peak resident memory of the launcher and of every process under it (the web engine's
// helpers, its renderer among them; the engine) together, in KiB.
export function peakWithHelpers(pid) {
  const parents = new Map();
  for (const p of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      parents.set(Number(p), Number(/^\S+ \(.*\) \S+ (\d+)/.exec(fs.readFileSync(`/proc/${p}/stat`, "utf8"))?.[1]));
    } catch {}
  }
  const family = new Set([pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const [child, parent] of parents) {
      if (family.has(parent) && !family.has(child)) {
        family.add(child);
        grew = true;
      }
    }
  }
  let sum = 0;
  for (const p of family) {
    try {
      sum += memoryOf(p).peak || 0;
    } catch {}
  }
  return sum;
}

// The web engine's helper processes that the launcher `pid` started.
export function webEngineHelpersOf(pid) {
  return fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).filter((p) => {
    try {
      const parent = /^\S+ \(.*\) \S+ (\d+)/.exec(fs.readFileSync(`/proc/${p}/stat`, "utf8"))?.[1];
      return Number(parent) === pid && /QtWebEngineProcess/.test(fs.readFileSync(`/proc/${p}/cmdline`, "utf8"));
    } catch {
      return false;
    }
  });
}

// Writes event lines into the output pipe of the engine that the launcher `pid` started, as if
// the engine had written them (each line in one write, so none is torn by the engine's own).
export function engineSays(pid, ...events) {
  const [engine] = enginesOf(pid);
  if (!engine) throw new Error(`no engine runs under the launcher ${pid}`);
  const fd = fs.openSync(`/proc/${engine}/fd/1`, "a");
  try {
    for (const event of events) fs.writeSync(fd, `${typeof event === "string" ? event : JSON.stringify(event)}\n`);
  } finally {
    fs.closeSync(fd);
  }
}
