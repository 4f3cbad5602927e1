// What the page's end-to-end tests share: the fake account service on the development
// launcher's address, the dev engine's scripted event lines, and page helpers.
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import net from "node:net";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { artifactsDir, launcherPath, waitUntil } from "./lib/launcher.mjs";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const testCa = fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "ca.pem"));

// kelmor-launcher-dev signs in against https://127.0.0.1 on the port it was built with.
export const accountServicePort = Number(process.env.KELMOR_DEV_ACCOUNT_SERVICE_PORT ?? 47801);
const updateHostPort = Number(process.env.KELMOR_DEV_UPDATE_HOST_PORT ?? 47802);

export class AccountService {
  static async start() {
    const binary = path.resolve(path.dirname(launcherPath), "..", "tools", "fake_account_service", "kelmor-fake-account-service");
    if (!fs.existsSync(binary)) throw new Error(`the fake account service is not built: ${binary}`);
    const service = new AccountService();
    service.output = "";
    service.process = spawn(binary, ["--port", String(accountServicePort)], { stdio: ["ignore", "pipe", "pipe"] });
    service.exit = new Promise((resolve) => service.process.once("exit", resolve));
    for (const stream of [service.process.stdout, service.process.stderr]) stream.on("data", (d) => (service.output += d));
    await waitUntil("the fake account service", 10000, () => {
      if (service.process.exitCode !== null) throw new Error(`fake account service ended: ${service.output}`);
      return /listening on/.test(service.output);
    });
    return service;
  }

  // The last code the service "mailed" to this address.
  async lastCode(email) {
    const body = await new Promise((resolve, reject) => {
      const url = `https://127.0.0.1:${accountServicePort}/dev/last-code?email=${encodeURIComponent(email)}`;
      https
        .get(url, { ca: testCa, timeout: 5000 }, (res) => {
          let text = "";
          res.on("data", (d) => (text += d));
          res.on("end", () => resolve(text));
        })
        .on("error", reject);
    });
    return JSON.parse(body).code;
  }

  async stop() {
    if (this.process.exitCode === null) {
      this.process.kill("SIGTERM");
      await Promise.race([this.exit, new Promise((r) => setTimeout(r, 3000))]);
    }
  }
}

// kelmor-launcher-dev asks its update host for updates at start. When an update host
// of another test listens there, the launcher would replace the built executable with the
// update it offers, so these tests refuse to start it then.
export async function assertNoUpdateHost() {
  const listening = await new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port: updateHostPort });
    socket.once("connect", () => (socket.destroy(), resolve(true)));
    socket.once("error", () => resolve(false));
    socket.setTimeout(2000, () => (socket.destroy(), resolve(false)));
  });
  if (listening) throw new Error(`an update host listens on 127.0.0.1:${updateHostPort}; the development launcher would update itself`);
}

// A dev engine script file: [trigger, event object or raw line] pairs.
export function writeEngineScript(home, lines) {
  const file = path.join(home, "engine-script.txt");
  const text = lines.map(([trigger, line]) => `${trigger} ${typeof line === "string" ? line : JSON.stringify(line)}`).join("\n");
  fs.writeFileSync(file, `${text}\n`);
  return file;
}

// Page helpers over a connected Launcher.
export function pageOf(launcher) {
  const js = (value) => JSON.stringify(value);
  return {
    text: (selector) => launcher.evaluate(`document.querySelector(${js(selector)})?.textContent ?? null`),
    exists: (selector) => launcher.evaluate(`!!document.querySelector(${js(selector)})`),
    visible: (selector) =>
      launcher.evaluate(`(() => { const e = document.querySelector(${js(selector)}); return !!e && e.getClientRects().length > 0; })()`),
    texts: (selector) => launcher.evaluate(`[...document.querySelectorAll(${js(selector)})].map((e) => e.textContent)`),
    waitText: (selector, expected, timeoutMs = 15000) =>
      launcher.waitFor(`document.querySelector(${js(selector)})?.textContent === ${js(expected)}`, timeoutMs),
    waitFor: (selector, timeoutMs = 15000) => launcher.waitFor(`!!document.querySelector(${js(selector)})`, timeoutMs),
    waitGone: (selector, timeoutMs = 15000) => launcher.waitFor(`!document.querySelector(${js(selector)})`, timeoutMs),
    // Lets the page's finite animations and transitions finish, then keeps the page as rendered.
    shot: async (name) => {
      await launcher.evaluate(`Promise.all(document.getAnimations()
        .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
        .map((a) => a.finished.catch(() => null))).then(() => true)`);
      return launcher.screenshot(path.join(artifactsDir, `${name}.png`));
    },
    // Text that overflows the box holding it horizontally (without an ellipsis to cut it), as "selector: scroll > client" lines.
    overflowing: () =>
      launcher.evaluate(`[...document.querySelectorAll('#app *, #reject-modal *, #notice-stack *')]
        .filter((e) => e.getClientRects().length && !['hidden', 'clip'].includes(getComputedStyle(e).overflowX))
        .filter((e) => [...e.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()))
        .filter((e) => e.scrollWidth > e.clientWidth + 1 && e.clientWidth > 0)
        .map((e) => (e.id || e.className) + ': ' + e.scrollWidth + ' > ' + e.clientWidth)`),
    // Elements that stick out of the 420 x 640 window.
    outsideWindow: () =>
      launcher.evaluate(`[...document.querySelectorAll('#app *, #reject-modal *, #notice-stack *')]
        .filter((e) => e.getClientRects().length)
        .filter((e) => {
          // Inside a scrolling list only the part that the list shows counts.
          let r = e.getBoundingClientRect();
          const list = e.parentElement?.closest('#notice-stack, .ws-combo-menu');
          if (list) {
            const c = list.getBoundingClientRect();
            r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
            if (r.top >= r.bottom) return false;
          }
          return r.left < -0.5 || r.top < -0.5 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5;
        })
        .filter((e) => !e.closest('.ws-combo-menu[hidden]'))
        .map((e) => e.id || e.className)`),
  };
}
