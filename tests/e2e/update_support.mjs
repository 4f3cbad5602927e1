// What the end-to-end test of the self-update needs beside the harness: a launcher folder of
// its own, the fake update host on the development launcher's address, manifests signed
// with Debian's minisign at test time, and the processes as /proc shows them (the launcher that
// an update starts is no child of the test).
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { eventBound, waitUntil } from "./lib/launcher.mjs";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");

// The builds: kelmor-launcher-dev (1.3.7) and, beside it, the same launcher as 1.3.8.
export const currentBuild = process.env.KELMOR_LAUNCHER_DEV ?? "";
export const nextBuild = path.join(path.dirname(currentBuild), "kelmor-launcher-dev-next");
const updateHostBinary = path.resolve(path.dirname(currentBuild), "..", "tools", "fake_update_host", "kelmor-fake-update-host");
export const updateKey = path.join(sourceRoot, "tests", "data", "minisign", "update_test.key");
export const otherKey = path.join(sourceRoot, "tests", "data", "minisign", "other.key");

export const sha256 = (bytes) => crypto.createHash("sha256").update(bytes).digest("hex");

// kelmor-launcher-dev reads https://127.0.0.1:PORT/launcher/portable-latest.json, PORT being
// the update host port it was built with.
export const updateHostPort = Number(process.env.KELMOR_DEV_UPDATE_HOST_PORT ?? 47802);
const servedName = "kelmor-launcher.exe";

export class UpdateHost {
  static async start() {
    if (!fs.existsSync(updateHostBinary)) throw new Error(`the fake update host is not built: ${updateHostBinary}`);
    const host = new UpdateHost();
    host.root = fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-e2e-update-host-"));
    fs.mkdirSync(path.join(host.root, "launcher"));
    host.output = "";
    host.process = spawn(updateHostBinary, ["--root", host.root, "--port", String(updateHostPort), "--log-requests"], {
      stdio: ["ignore", "pipe", "pipe"],
    });
    host.exit = new Promise((resolve) => host.process.once("exit", resolve));
    for (const stream of [host.process.stdout, host.process.stderr]) stream.on("data", (d) => (host.output += d));
    await waitUntil("the fake update host", eventBound, () => {
      if (host.process.exitCode !== null) throw new Error(`fake update host ended: ${host.output}`);
      return /serving/.test(host.output);
    });
    return host;
  }

  // Serves `executable` as version `version`, signed with `key` by minisign; `tamper` may
  // change the served bytes after signing (the manifest's digest follows the served bytes, so
  // only the signature can refuse them). Returns the served bytes.
  async publish({ executable, version = "1.3.8", key = updateKey, tamper }) {
    const file = path.join(this.root, "launcher", servedName);
    fs.copyFileSync(executable, file);
    fs.rmSync(`${file}.minisig`, { force: true });
    await run("minisign", ["-S", "-s", key, "-m", file], { timeout: eventBound });
    const signature = Buffer.from(fs.readFileSync(`${file}.minisig`)).toString("base64");
    if (tamper) fs.writeFileSync(file, tamper(fs.readFileSync(file)));
    const bytes = fs.readFileSync(file);
    const manifest = { version, url: `https://127.0.0.1:${updateHostPort}/launcher/${servedName}`, sha256: sha256(bytes), signature };
    fs.writeFileSync(path.join(this.root, "launcher", "portable-latest.json"), JSON.stringify(manifest));
    return bytes;
  }

  // How many GET requests for a target beginning with `prefix` were answered so far.
  requests(prefix) {
    return this.output.split("\n").filter((line) => line.startsWith(`request GET ${prefix}`)).length;
  }

  // How many times the published executable was downloaded.
  downloads() {
    return this.requests(`/launcher/${servedName}`);
  }

  // Serves no manifest: an update check fails until the next publish().
  withdraw() {
    fs.rmSync(path.join(this.root, "launcher", "portable-latest.json"), { force: true });
  }

  async stop() {
    if (this.process.exitCode === null && this.process.signalCode === null) {
      this.process.kill("SIGTERM");
      if (!(await Promise.race([this.exit.then(() => true), sleep(3000)]))) this.process.kill("SIGKILL");
    }
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}

// Processes as /proc shows them: pid, parent pid, executable path and command line.
export function processes() {
  const found = [];
  for (const name of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, "utf8");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      if (fields[0] === "Z") continue;
      found.push({
        pid: Number(name),
        ppid: Number(fields[1]),
        exe: fs.readlinkSync(`/proc/${name}/exe`),
        cmdline: fs.readFileSync(`/proc/${name}/cmdline`, "utf8"),
      });
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

// The launcher processes that run from `file`. A process that a launcher is just forking (a
// web engine helper, the engine) runs the same executable until it execs; only a process whose
// parent is no launcher is one.
export function launchersRunningFrom(file) {
  const running = processes().filter((p) => p.exe === file);
  const pids = new Set(running.map((p) => p.pid));
  return running.filter((p) => !pids.has(p.ppid));
}

export const isRunning = (pid) => processes().some((p) => p.pid === pid);

// The development engine processes that the launcher started from LOCALAPPDATA.
export function engineProcesses(localAppData) {
  const dir = path.join(localAppData, "KELMOR", "engine");
  return processes().filter((p) => p.cmdline.startsWith(`${dir}/`) && p.cmdline.endsWith("\0--headless\0"));
}

// What a process's standard input received, whether or not it read it: the test holds the
// read end of the pipe open, so a line that the process did not take before it died stays
// readable here (the launcher kills the engine right after the quit line, and a killed engine
// may never get to read it).
export class StdinTap {
  constructor(pid) {
    this.fd = fs.openSync(`/proc/${pid}/fd/0`, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
  }

  // What is still unread in the pipe; call it only once the process has ended.
  unread() {
    const chunks = [];
    const buffer = Buffer.alloc(65536);
    for (;;) {
      let n = 0;
      try {
        n = fs.readSync(this.fd, buffer);
      } catch (error) {
        if (error.code === "EAGAIN") break;
        throw error;
      }
      if (n === 0) break;
      chunks.push(Buffer.from(buffer.subarray(0, n)));
    }
    return Buffer.concat(chunks).toString("utf8");
  }

  close() {
    if (this.fd !== undefined) fs.closeSync(this.fd);
    this.fd = undefined;
  }
}

// A launcher process the test did not start, shaped like the harness's child so that a
// Launcher can connect to its page.
export class AdoptedProcess {
  constructor(pid) {
    this.process = { pid };
    this.output = `(process ${pid} was started by the launcher, its output is not kept)`;
  }

  get exited() {
    return !isRunning(this.process.pid);
  }

  async waitForExit(timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      if (this.exited) return {};
      await sleep(50);
    }
    return null;
  }

  async kill() {
    for (const signal of ["SIGTERM", "SIGKILL"]) {
      try {
        process.kill(this.process.pid, signal);
      } catch {
        return;
      }
      if (await this.waitForExit(3000)) return;
    }
  }
}

// Ends every process that runs an executable from the launcher folder (an update's successor
// included, under whatever name the swap left it).
export async function killLaunchersIn(dir) {
  const running = processes().filter((p) => p.exe.startsWith(`${dir}/`));
  await Promise.all(running.map((p) => new AdoptedProcess(p.pid).kill()));
}

// Keeps the bytes of the first complete file named `name` that appears in `dir`: the old copy
// lives only until the new launcher's start-up sweeps the folder, which on Linux succeeds even
// while the old process still runs from it. Also remembers every name seen.
export function watchFolder(dir, name) {
  const watch = { seen: new Set(), bytes: null };
  const look = () => {
    for (const entry of fs.readdirSync(dir)) watch.seen.add(entry);
    if (watch.bytes) return;
    try {
      watch.bytes = fs.readFileSync(path.join(dir, name));
    } catch {}
  };
  const watcher = fs.watch(dir, (event, entry) => {
    if (entry) watch.seen.add(entry);
    look();
  });
  const poll = setInterval(look, 5);
  watch.stop = () => {
    watcher.close();
    clearInterval(poll);
  };
  return watch;
}
