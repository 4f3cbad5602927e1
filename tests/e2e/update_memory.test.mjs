// An update host that streams without end, against the real launcher: the manifest request and
// the download each fail with the body's error once their bound has passed, long before their
// time-outs, and the launcher's resident memory stays near where it was.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";
import { connectToPage, memoryOf } from "./engine_support.mjs";
import { assertNoUpdateHost, manifestPath, updateHostPort } from "./page_support.mjs";

const sourceRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
const MiB = 1024 * 1024;
// The launcher's bounds (update/manifest_fetch.h, update/update_download.h).
const MANIFEST_BOUND = 1 * MiB;
const DOWNLOAD_BOUND = 256 * MiB;
// What may still be on its way when the launcher stops reading: the socket buffers of both ends.
const IN_FLIGHT = 32 * MiB;
// How far the launcher's resident memory may grow over its figure before the request, besides
// the body it holds.
const GROWTH_BOUND = 64 * MiB;
// Only there so that a launcher without bounds cannot have the host stream for ever.
const STREAM_GUARD = 3 * 1024 * MiB;
const DECODING_ERROR = "error decoding response body";
const downloadPath = "/launcher/endless.exe";

let desktop;
let host;

// The update host of the development launcher: the manifest is `host.manifest` (an object, the
// text "endless", or null for a 404 page); the download streams without end. Each answer is
// recorded with the body bytes written and whether the launcher closed the connection first.
function startHost() {
  const tls = { cert: fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "server.pem")), key: fs.readFileSync(path.join(sourceRoot, "tests", "data", "tls", "server.key")) };
  const server = https.createServer(tls, (req, res) => {
    const answer = { path: new URL(req.url, "https://127.0.0.1").pathname, sent: 0, clientLeft: false, done: false };
    server.answers.push(answer);
    res.once("close", () => {
      answer.clientLeft = !res.writableFinished;
      answer.done = true;
    });
    if (answer.path === manifestPath && server.manifest !== "endless") {
      const body = server.manifest ? JSON.stringify(server.manifest) : "<html>not found</html>";
      res.writeHead(server.manifest ? 200 : 404, { "content-type": server.manifest ? "application/json" : "text/html" });
      res.end(body);
      return;
    }
    // No length: the body goes in chunks for as long as the launcher reads.
    res.writeHead(200, { "content-type": "application/octet-stream" });
    const piece = Buffer.alloc(64 * 1024, 0x78);
    const write = () => {
      while (!res.destroyed) {
        if (answer.sent >= STREAM_GUARD) return res.end();
        answer.sent += piece.length;
        if (!res.write(piece)) return res.once("drain", write);
      }
    };
    write();
  });
  server.answers = [];
  server.manifest = null;
  server.answersTo = (where) => server.answers.filter((a) => a.path === where);
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(updateHostPort, "127.0.0.1", () => resolve(server));
  });
}

before(async () => {
  await assertNoUpdateHost();
  host = await startHost();
  desktop = await Desktop.start();
});

after(async () => {
  host?.closeAllConnections?.();
  await new Promise((resolve) => (host ? host.close(resolve) : resolve()));
  await desktop?.stop();
});

// Runs the command from the page and waits for its answer while it watches the launcher's
// resident memory, failing at once when it passes `limit` bytes (a launcher without bounds
// would otherwise read on until its time-out). Gives the answer and the peak resident memory
// (the kernel's high-water mark, reset before the command).
async function runWatched(launcher, command, limit) {
  const pid = launcher.process.process.pid;
  fs.writeFileSync(`/proc/${pid}/clear_refs`, "5");
  await launcher.evaluate(`(() => {
    window.__answer = null;
    window.launcherShell.invoke(${JSON.stringify(command)}, {}).then(
      (value) => (window.__answer = { ok: true, value }), (value) => (window.__answer = { ok: false, value }));
    return true;
  })()`);
  const answer = await waitUntil(`${command} to answer`, 240_000, async () => {
    const resident = memoryOf(pid).rss * 1024;
    if (resident > limit) throw Object.assign(new Error(`${command}: resident memory ${resident >> 20} MiB passed ${limit >> 20} MiB`), { fatal: true });
    return launcher.evaluate("window.__answer");
  }, 50);
  return { answer, peak: memoryOf(pid).peak * 1024 };
}

test("an endless manifest and an endless download fail once their bounds have passed, the memory staying near its figure", async (t) => {
  const launcher = await Launcher.start({ desktop });
  t.after(() => launcher.stop());
  await connectToPage(launcher);
  // The start-up check meets the 404 page and ends; nothing else asks for the manifest.
  await waitUntil("the start-up update check", eventBound, () => host.answersTo(manifestPath).some((a) => a.done));
  await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`);

  host.manifest = "endless";
  const idleBeforeManifest = memoryOf(launcher.process.process.pid).rss * 1024;
  const manifest = await runWatched(launcher, "check_update", idleBeforeManifest + GROWTH_BOUND);
  const manifestAnswer = host.answersTo(manifestPath).at(-1);
  t.diagnostic(`endless manifest: resident ${(idleBeforeManifest / MiB).toFixed(1)} MiB before, peak ${(manifest.peak / MiB).toFixed(1)} MiB; the host wrote ${(manifestAnswer.sent / MiB).toFixed(1)} MiB`);
  assert.deepEqual(manifest.answer, { ok: false, value: DECODING_ERROR });
  assert.ok(manifest.peak <= idleBeforeManifest + GROWTH_BOUND, `peak ${manifest.peak} against ${idleBeforeManifest} before`);
  await waitUntil("the manifest's connection to close", eventBound, () => manifestAnswer.done);
  assert.ok(manifestAnswer.clientLeft, "the host ended the manifest, not the launcher");
  assert.ok(manifestAnswer.sent >= MANIFEST_BOUND && manifestAnswer.sent < MANIFEST_BOUND + IN_FLIGHT, `the host wrote ${manifestAnswer.sent} bytes`);

  host.manifest = {
    version: "1.3.8",
    url: `https://127.0.0.1:${updateHostPort}${downloadPath}`,
    sha256: "0".repeat(64),
    signature: "bm90IGEgc2lnbmF0dXJl",
  };
  const idleBeforeDownload = memoryOf(launcher.process.process.pid).rss * 1024;
  const download = await runWatched(launcher, "install_update", idleBeforeDownload + DOWNLOAD_BOUND + GROWTH_BOUND);
  const downloadAnswer = host.answersTo(downloadPath).at(-1);
  t.diagnostic(`endless download: resident ${(idleBeforeDownload / MiB).toFixed(1)} MiB before, peak ${(download.peak / MiB).toFixed(1)} MiB; the host wrote ${(downloadAnswer.sent / MiB).toFixed(1)} MiB`);
  assert.deepEqual(download.answer, { ok: false, value: DECODING_ERROR });
  assert.ok(download.peak <= idleBeforeDownload + DOWNLOAD_BOUND + GROWTH_BOUND, `peak ${download.peak} against ${idleBeforeDownload} before`);
  await waitUntil("the download's connection to close", eventBound, () => downloadAnswer.done);
  assert.ok(downloadAnswer.clientLeft, "the host ended the download, not the launcher");
  assert.ok(downloadAnswer.sent >= DOWNLOAD_BOUND && downloadAnswer.sent < DOWNLOAD_BOUND + IN_FLIGHT, `the host wrote ${downloadAnswer.sent} bytes`);
  // The launcher goes on: the engine was never touched and the page still answers.
  assert.equal(launcher.process.exited, false);
  assert.equal(await launcher.evaluate(`window.launcherShell.invoke("app_version", {})`), "1.3.7");
});
