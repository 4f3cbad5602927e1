// Starts the built development launcher on an X server of its own and drives its page over
// the Chrome DevTools protocol. Everything started here is ended by stop().
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import WebSocket from "ws";

const run = promisify(execFile);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const launcherPath = process.env.KELMOR_LAUNCHER_DEV ?? "";

// The bound of a wait for something that must come (a window, a page, an answer, a process's
// end). On a loaded machine the web engine alone may take 20 s to start; the bound is reached
// only when something is wrong, so it costs nothing when all is well.
export const eventBound = 60_000;
// The bound of one DevTools command: above every wait that a page expression holds itself.
const commandBound = 2 * eventBound;
export const artifactsDir =
  process.env.KELMOR_E2E_ARTIFACTS ?? path.join(os.tmpdir(), "kelmor-e2e-artifacts");

export async function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function until(what, timeoutMs, probe, intervalMs = 100) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  while (Date.now() < deadline) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (error) {
      if (error.fatal) throw error;
      lastError = error;
    }
    await sleep(intervalMs);
  }
  throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ""}`);
}

// Every process group started here, ended when this test process ends however it ends, so
// a failed hook or a time-out leaves no X server or launcher behind.
const startedGroups = new Set();
process.on("exit", () => {
  for (const pid of startedGroups) {
    try {
      process.kill(-pid, "SIGKILL");
    } catch {}
  }
});

// A started process that remembers how it ended.
class Child {
  constructor(command, args, options) {
    this.name = path.basename(command);
    this.output = "";
    const stdio = ["ignore", "pipe", "pipe", ...(options.extraPipe ? ["pipe"] : [])];
    this.process = spawn(command, args, { ...options, detached: true, stdio });
    if (this.process.pid) startedGroups.add(this.process.pid);
    this.exit = new Promise((resolve) => {
      this.process.once("exit", (code, signal) => resolve({ code, signal }));
      this.process.once("error", (error) => resolve({ code: null, signal: null, error }));
    });
    this.exited = false;
    this.exit.then(() => (this.exited = true));
    const keep = (chunk) => {
      this.output += chunk.toString();
      if (this.output.length > 200_000) this.output = this.output.slice(-100_000);
    };
    this.process.stdout.on("data", keep);
    this.process.stderr.on("data", keep);
  }

  // Waits for the exit; null when it did not end in time. The timer goes with the exit, so a
  // generous bound never keeps the test process alive after its tests.
  async waitForExit(timeoutMs) {
    let timer;
    const late = new Promise((resolve) => (timer = setTimeout(resolve, timeoutMs, null)));
    try {
      return await Promise.race([this.exit, late]);
    } finally {
      clearTimeout(timer);
    }
  }

  // Ends the whole process group (the web engine's helper processes and anything started
  // from it, such as a restarted launcher, included).
  async kill() {
    if (this.exited) {
      try {
        process.kill(-this.process.pid, "SIGKILL");
      } catch {}
      return;
    }
    try {
      process.kill(-this.process.pid, "SIGTERM");
    } catch {}
    if (await this.waitForExit(3000)) return;
    try {
      process.kill(-this.process.pid, "SIGKILL");
    } catch {}
    await this.waitForExit(3000);
  }
}

// One X server (Xvfb), optionally with openbox as window manager and trayer as tray host.
export class Desktop {
  static async start(options = {}) {
    const desktop = new Desktop();
    try {
      await desktop.launch(options);
    } catch (error) {
      await desktop.stop();
      throw error;
    }
    return desktop;
  }

  async launch({ windowManager = false, trayHost = false }) {
    const desktop = this;
    // Xvfb picks a free display itself and names it on the extra pipe once it accepts
    // connections, so parallel runs of other developers never share one. -noreset: by default
    // the server resets when its last client leaves and drops every connection still being set
    // up, so a client that arrives just as the probe below leaves would be turned away.
    desktop.xvfb = new Child(
      "Xvfb",
      ["-displayfd", "3", "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
      { extraPipe: true },
    );
    const number = await new Promise((resolve, reject) => {
      let text = "";
      const timer = setTimeout(() => reject(new Error(`Xvfb named no display:\n${desktop.xvfb.output}`)), eventBound);
      desktop.xvfb.process.stdio[3].on("data", (chunk) => {
        text += chunk.toString();
        if (text.includes("\n")) {
          clearTimeout(timer);
          resolve(text.trim());
        }
      });
      desktop.xvfb.exit.then(() => {
        clearTimeout(timer);
        reject(new Error(`Xvfb ended:\n${desktop.xvfb.output}`));
      });
    });
    desktop.display = `:${number}`;
    // With -displayfd, Xvfb takes no lock file: the display is its own only through the
    // listening socket that clients reach first (in the abstract namespace of this network
    // namespace). Outside tests/e2e/isolate the socket file in /tmp/.X11-unix may belong to a
    // server of another namespace, which a client reaches once that listening socket is gone.
    // So every wait below checks that this Xvfb still runs and still holds the display.
    await until(`the X server on ${desktop.display} to answer`, eventBound, async () => {
      desktop.checkXvfb();
      await desktop.x("xdpyinfo");
      return true;
    });
    if (windowManager) {
      desktop.openbox = new Child("openbox", ["--sm-disable"], { env: desktop.env() });
      await until("openbox", eventBound, async () => {
        if (desktop.openbox.exited) desktop.fail(`openbox ended: ${desktop.openbox.output}`);
        desktop.checkXvfb();
        const { stdout } = await desktop.x("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]);
        return /window id/.test(stdout);
      });
    }
    if (trayHost) {
      desktop.trayer = new Child(
        "trayer",
        ["--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "200", "--heighttype", "pixel", "--height", "32"],
        { env: desktop.env() },
      );
      await until("the tray host", eventBound, async () => {
        if (desktop.trayer.exited) desktop.fail(`trayer ended: ${desktop.trayer.output}`);
        desktop.checkXvfb();
        const { stdout } = await desktop.x("xdotool", ["search", "--classname", "trayer"]);
        return stdout.trim().length > 0;
      });
    }
    return desktop;
  }

  // Ends a wait at once with what is known about the X server.
  fail(message) {
    const state = this.xvfb.exited ? "Xvfb has ended" : this.holdsDisplay() ? "Xvfb holds the display" : "Xvfb no longer holds the display";
    throw Object.assign(new Error(`${message}\n(${this.display}: ${state})\nXvfb said:\n${this.xvfb.output}`), { fatal: true });
  }

  checkXvfb() {
    if (this.xvfb.exited) this.fail("Xvfb ended");
    if (!this.holdsDisplay()) this.fail(`another X server answers on ${this.display}`);
  }

  // Whether the listening socket of this display in this network namespace is this Xvfb's
  // (/proc/net/unix: flags 00010000 mark a listening socket, then type, state, inode, name).
  holdsDisplay() {
    const name = `@/tmp/.X11-unix/X${this.display.slice(1)}`;
    const inodes = fs
      .readFileSync("/proc/net/unix", "utf8")
      .split("\n")
      .map((line) => line.trim().split(/\s+/))
      .filter((fields) => fields[3] === "00010000" && fields[7] === name)
      .map((fields) => fields[6]);
    if (inodes.length === 0) return false;
    const fdDir = `/proc/${this.xvfb.process.pid}/fd`;
    let held;
    try {
      held = new Set(fs.readdirSync(fdDir).map((fd) => {
        try {
          return fs.readlinkSync(path.join(fdDir, fd));
        } catch {
          return "";
        }
      }));
    } catch {
      return false;
    }
    return inodes.some((inode) => held.has(`socket:[${inode}]`));
  }

  env(extra = {}) {
    return { ...process.env, DISPLAY: this.display, ...extra };
  }

  // Runs an X client against this display.
  async x(command, args = []) {
    return run(command, args, { env: this.env(), timeout: eventBound });
  }

  // The ids of the X windows that `xdotool search ARGS` finds (none: an empty list). xdotool
  // ends with an X error (BadWindow) when a window goes away while it reads that window's
  // properties, which says nothing of the windows asked for: the search is then made again.
  async search(args) {
    return until(`a whole search for the windows ${args.join(" ")}`, eventBound, async () => {
      try {
        const { stdout } = await this.x("xdotool", ["search", ...args]);
        return stdout.split("\n").filter(Boolean);
      } catch (error) {
        if (error.code === 1 && !error.stderr) return [];
        throw error;
      }
    });
  }

  // The X windows of process `pid` whose title is `title`.
  async windowsOf(pid, title) {
    return this.search(["--all", "--pid", String(pid), "--name", `^${escapeRegex(title)}$`]);
  }

  async stop() {
    for (const child of [this.trayer, this.openbox, this.xvfb]) if (child) await child.kill();
  }
}

// The DevTools protocol over one WebSocket: commands with ids, answers matched by id.
export class DevTools {
  static async connect(url) {
    const socket = new WebSocket(url, { perMessageDeflate: false });
    await new Promise((resolve, reject) => {
      socket.once("open", resolve);
      socket.once("error", reject);
    });
    return new DevTools(socket);
  }

  constructor(socket) {
    this.socket = socket;
    this.nextId = 1;
    this.pending = new Map();
    this.listeners = new Map();
    socket.on("message", (data) => {
      const message = JSON.parse(data.toString());
      if (message.method) {
        for (const handler of this.listeners.get(message.method) ?? []) handler(message.params);
        return;
      }
      const call = message.id !== undefined ? this.pending.get(message.id) : undefined;
      if (!call) return;
      this.pending.delete(message.id);
      if (message.error) call.reject(new Error(`${message.error.message} (${message.error.code})`));
      else call.resolve(message.result);
    });
    socket.on("close", () => {
      for (const call of this.pending.values()) call.reject(new Error("DevTools connection closed"));
      this.pending.clear();
    });
  }

  // Calls handler with the params of every protocol event of that name.
  on(method, handler) {
    if (!this.listeners.has(method)) this.listeners.set(method, []);
    this.listeners.get(method).push(handler);
  }

  send(method, params = {}, timeoutMs = commandBound) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        reject(new Error(`${method} got no answer within ${timeoutMs} ms`));
      }, timeoutMs);
      this.pending.set(id, {
        resolve: (value) => (clearTimeout(timer), resolve(value)),
        reject: (error) => (clearTimeout(timer), reject(error)),
      });
      this.socket.send(JSON.stringify({ id, method, params }));
    });
  }

  close() {
    this.socket.close();
  }
}

// The page's own document has loaded. The page's DevTools target shows the page's address as
// soon as its navigation starts, while the window still holds its first empty document, which
// reads as loaded too and has no launcherShell.
const pageLoaded = "location.protocol === 'kelmor:' && document.readyState === 'complete'";

// The development launcher on a desktop, with a temporary LOCALAPPDATA and temporary folder
// (the single-instance guard's socket lives there, so tests never meet a launcher of the user).
export class Launcher {
  // deferStart: prepare the folders and environment only; launch() starts the process.
  static async start({ desktop, env = {}, args = [], home, deferStart = false } = {}) {
    if (!launcherPath) throw new Error("KELMOR_LAUNCHER_DEV names no launcher executable");
    const launcher = new Launcher();
    launcher.desktop = desktop;
    launcher.home = home ?? fs.mkdtempSync(path.join(os.tmpdir(), "kelmor-e2e-"));
    launcher.ownsHome = !home;
    for (const dir of ["localappdata", "tmp", "runtime"]) fs.mkdirSync(path.join(launcher.home, dir), { recursive: true, mode: 0o700 });
    // The launcher runs from a copy, so that an update it installs (from whatever answers on
    // the development update port) never replaces the built executable.
    launcher.executable = path.join(launcher.home, "bin", path.basename(launcherPath));
    fs.mkdirSync(path.dirname(launcher.executable), { recursive: true });
    fs.copyFileSync(launcherPath, launcher.executable);
    fs.chmodSync(launcher.executable, 0o755);
    launcher.port = await freePort();
    launcher.env = launcher.launchEnv(env);
    launcher.args = args;
    if (!deferStart) launcher.launch();
    return launcher;
  }

  launch() {
    this.process = new Child(this.executable, this.args, { env: this.env, cwd: this.home });
  }

  launchEnv(extra) {
    return this.desktop.env({
      LOCALAPPDATA: path.join(this.home, "localappdata"),
      TMPDIR: path.join(this.home, "tmp"),
      XDG_RUNTIME_DIR: path.join(this.home, "runtime"),
      QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${this.port}`,
      QTWEBENGINE_DISABLE_SANDBOX: "1",
      QTWEBENGINE_CHROMIUM_FLAGS: "--disable-gpu --disable-dev-shm-usage",
      ...extra,
    });
  }

  // Starts the same executable (or another copy) again with this launcher's environment (a
  // second launch).
  startAnother({ args = [], env = {}, executable = this.executable } = {}) {
    return new Child(executable, args, { env: { ...this.env, ...env }, cwd: this.home });
  }

  // Connects to the page of window `main` once it is loaded.
  async connect(timeoutMs = eventBound) {
    const target = await until("the page's DevTools target", timeoutMs, async () => {
      if (this.process.exited) throw Object.assign(new Error(`launcher ended early:\n${this.process.output}`), { fatal: true });
      const response = await fetch(`http://127.0.0.1:${this.port}/json/list`);
      const targets = await response.json();
      return targets.find((t) => t.type === "page" && t.url.startsWith("kelmor://"));
    }, 200).catch((error) => {
      throw new Error(`${error.message}\nlauncher output:\n${this.process.output.slice(-4000)}`);
    });
    this.devtools = await DevTools.connect(target.webSocketDebuggerUrl);
    await this.waitFor(pageLoaded, timeoutMs);
    return this;
  }

  // Reloads the page and waits until the new document has loaded. The old one reads as loaded
  // until the new one takes its place, so it is marked first and the wait is for a document
  // without the mark.
  async reload(timeoutMs = eventBound) {
    await this.evaluate("window.__beforeReload = true");
    await this.devtools.send("Page.reload", {});
    await this.waitFor(`window.__beforeReload === undefined && ${pageLoaded}`, timeoutMs);
  }

  // Evaluates an expression in the page (promises awaited) and returns its value.
  async evaluate(expression) {
    const result = await this.devtools.send("Runtime.evaluate", {
      expression,
      awaitPromise: true,
      returnByValue: true,
    });
    if (result.exceptionDetails) {
      const details = result.exceptionDetails;
      const thrown = details.exception?.value ?? details.exception?.description ?? details.text;
      const error = new Error(`page threw: ${typeof thrown === "string" ? thrown : JSON.stringify(thrown)}`);
      error.thrown = details.exception?.value;
      throw error;
    }
    return result.result.value;
  }

  // Waits until the expression is truthy in the page.
  async waitFor(predicate, timeoutMs = eventBound) {
    return until(`page condition ${predicate}`, timeoutMs, () => this.evaluate(predicate));
  }

  async click(selector) {
    const box = await this.evaluate(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return null;
      el.scrollIntoView({ block: "center" });
      const r = el.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    if (!box) throw new Error(`no element matches ${selector}`);
    for (const type of ["mousePressed", "mouseReleased"]) {
      await this.devtools.send("Input.dispatchMouseEvent", { type, x: box.x, y: box.y, button: "left", clickCount: 1 });
    }
  }

  async type(selector, text) {
    const found = await this.evaluate(`(() => {
      const el = document.querySelector(${JSON.stringify(selector)});
      if (!el) return false;
      el.focus();
      return true;
    })()`);
    if (!found) throw new Error(`no element matches ${selector}`);
    await this.devtools.send("Input.insertText", { text });
  }

  // The page as the web engine renders it.
  async screenshot(file) {
    const { data } = await this.devtools.send("Page.captureScreenshot", { format: "png" });
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, Buffer.from(data, "base64"));
    return file;
  }

  // The whole X screen, window frame included.
  async screenScreenshot(file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await this.desktop.x("import", ["-window", "root", file]);
    return file;
  }

  // Top-level client windows of the launcher's process whose title is exactly `title`.
  async windowsTitled(title) {
    return this.desktop.windowsOf(this.process.process.pid, title);
  }

  // The X window id of the tray icon that this launcher put into the tray host.
  async trayIconWindow(timeoutMs = eventBound) {
    return until("the tray icon", timeoutMs, async () => {
      const { stdout } = await this.desktop.x("xdotool", ["search", "--onlyvisible", "--pid", String(this.process.process.pid)]);
      for (const id of stdout.split("\n").filter(Boolean)) {
        const facts = await windowFacts(this.desktop, id).catch(() => null);
        if (facts && facts.viewable && facts.width <= 64 && facts.height <= 64) return id;
      }
      return null;
    }, 250);
  }

  async waitForWindow(title, timeoutMs = eventBound) {
    return until(`a window titled ${title}`, timeoutMs, async () => (await this.windowsTitled(title))[0]);
  }

  async stop() {
    this.devtools?.close();
    await this.process?.kill();
    if (this.ownsHome) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

function escapeRegex(text) {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

// X window facts through xwininfo and xprop.
export async function windowFacts(desktop, id) {
  const { stdout: info } = await desktop.x("xwininfo", ["-id", id]);
  const { stdout: props } = await desktop.x("xprop", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)?.[1]);
  const hints = /WM_NORMAL_HINTS\(WM_SIZE_HINTS\):([\s\S]*?)(?:\n\S|$)/.exec(props)?.[1] ?? "";
  const size = (label) => {
    const m = new RegExp(`program specified ${label} size: (\\d+) by (\\d+)`).exec(hints);
    return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
  };
  return {
    width: number("Width"),
    height: number("Height"),
    viewable: /Map State: IsViewable/.test(info),
    minSize: size("minimum"),
    maxSize: size("maximum"),
    title: /_NET_WM_NAME\(UTF8_STRING\) = "(.*)"/.exec(props)?.[1],
    allowedActions: /_NET_WM_ALLOWED_ACTIONS\(ATOM\) = (.*)/.exec(props)?.[1] ?? "",
    state: /_NET_WM_STATE\(ATOM\) = (.*)/.exec(props)?.[1] ?? "",
    motifHints: /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = (.*)/.exec(props)?.[1] ?? "",
  };
}

export async function waitUntil(what, timeoutMs, probe, intervalMs) {
  return until(what, timeoutMs, probe, intervalMs);
}
