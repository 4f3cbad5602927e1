// The page's way into the launcher: window.launcherShell over the web channel, and nothing else.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";

let desktop;
let launcher;

before(async () => {
  desktop = await Desktop.start();
  launcher = await Launcher.start({ desktop });
  await launcher.connect();
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
});

// Settles a promise expression in the page into {ok, value} so rejections can be compared.
const settle = (expression) =>
  launcher.evaluate(`(${expression}).then((value) => ({ ok: true, value }), (value) => ({ ok: false, value }))`);

test("commands the launcher does not have are rejected with the command-not-found text", async () => {
  const cases = [
    { name: "no_such_command", args: "{}" },
    { name: "List_orgs", args: "{}" },
    { name: "list_orgs ", args: "undefined" },
    { name: "", args: "{}" },
    { name: "명령", args: "[1, 2]" },
  ];
  for (const { name, args } of cases) {
    const outcome = await settle(`window.launcherShell.invoke(${JSON.stringify(name)}, ${args})`);
    assert.deepEqual(outcome, { ok: false, value: `command ${name} not found` }, `invoke(${JSON.stringify(name)})`);
  }
});

test("a launcher command answers through the bridge with its JSON value", async () => {
  assert.deepEqual(await settle(`window.launcherShell.invoke("app_version", {})`), { ok: true, value: "1.3.7" });
  // Arguments that are not a JSON object reach the command as raw text: keyed arguments fail.
  const raw = await settle(`window.launcherShell.invoke("select_org", "not an object")`);
  assert.equal(raw.ok, false);
  assert.equal(typeof raw.value, "string");
  assert.match(raw.value, /orgId/);
});

test("calls made before the channel connects wait for it and are answered once it does", async () => {
  // Runs at the creation of every new document, before the page-side API exists. It holds back
  // every message the launcher sends on the channel until the call has been made, so the call
  // goes out before the channel can connect however fast the page loads, and it records how
  // many had been let through by then.
  await launcher.devtools.send("Page.enable", {});
  const early = await launcher.devtools.send("Page.addScriptToEvaluateOnNewDocument", {
    source: `(function () {
      const transport = qt.webChannelTransport;
      const held = [];
      let handler;
      let released = false;
      let delivered = 0;
      const deliver = (message) => (delivered++, handler(message));
      Object.defineProperty(transport, "onmessage", {
        configurable: true,
        get: () => handler && ((message) => (released ? deliver(message) : held.push(message))),
        set: (value) => (handler = value),
      });
      (function call() {
        if (!window.launcherShell) return void setTimeout(call, 0);
        window.__deliveredBeforeCall = delivered;
        window.__early = window.launcherShell.invoke("app_version", {}).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));
        released = true;
        for (const message of held.splice(0)) deliver(message);
      })();
    })();`,
  });
  try {
    await launcher.reload();
    await launcher.waitFor("window.__early !== undefined");
    assert.equal(await launcher.evaluate("window.__deliveredBeforeCall"), 0, "the channel had a message before the call");
    assert.deepEqual(await launcher.evaluate("window.__early"), { ok: true, v: "1.3.7" });
  } finally {
    await launcher.devtools.send("Page.removeScriptToEvaluateOnNewDocument", { identifier: early.identifier });
  }
});

test("setTitle changes the window's title", async () => {
  await launcher.evaluate(`window.launcherShell.setTitle("KELMOR Launcher")`);
  const id = await launcher.waitForWindow("KELMOR Launcher");
  assert.ok(id);
  await launcher.evaluate(`window.launcherShell.setTitle("KELMOR 런처")`);
  assert.ok(await launcher.waitForWindow("KELMOR 런처"));
});

test("the scheme serves the page's files with their types and nothing else", async () => {
  const types = new Map();
  launcher.devtools.on("Network.responseReceived", ({ response }) => types.set(response.url, response.mimeType));
  await launcher.devtools.send("Network.enable", {});
  await launcher.reload();
  await launcher.devtools.send("Network.disable", {});
  assert.equal(types.get("kelmor://app/index.html"), "text/html");
  const expected = { ".js": "text/javascript", ".css": "text/css" };
  for (const [url, type] of types) {
    for (const [suffix, mime] of Object.entries(expected)) if (url.endsWith(suffix)) assert.equal(type, mime, url);
  }
  const loads = (url) =>
    launcher.evaluate(`new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = ${JSON.stringify(url)};
      script.onload = () => resolve(true);
      script.onerror = () => resolve(false);
      document.head.appendChild(script);
    })`);
  // Only files of the page's folder on the page's own host are served.
  assert.equal(await loads("kelmor://app/missing.js"), false);
  assert.equal(await loads("kelmor://app/%2E%2E/kelmor-shell/launcher_shell.js"), false);
  assert.equal(await loads("kelmor://app/../kelmor-shell/launcher_shell.js"), false);
  assert.equal(await loads("kelmor://other/index.html"), false);
});

test("the page can open no windows and reaches no object but the bridge", async () => {
  assert.equal(await launcher.evaluate(`window.open("kelmor://app/index.html") === null`), true);
  const objects = await launcher.evaluate(`new Promise((resolve) =>
    new QWebChannel(qt.webChannelTransport, (channel) => resolve(Object.keys(channel.objects))))`);
  assert.deepEqual(objects, ["launcherShellBridge"]);
});

// Last in this file: a refused navigation may leave the DevTools session of the page unusable,
// so the page's address is read from the browser's own list of targets instead.
test("the page cannot leave the embedded origin", async () => {
  const pages = async () => {
    const response = await fetch(`http://127.0.0.1:${launcher.port}/json/list`);
    return (await response.json()).filter((t) => t.type === "page").map((t) => t.url);
  };
  const start = "kelmor://app/index.html";
  assert.deepEqual(await pages(), [start]);
  // What the frame reports of each navigation: the renderer drops it itself (a data: URL) or
  // hands it to the launcher (requested), whose decision ends the frame's loading; a document
  // that came instead would be reported as navigated before that.
  const seen = [];
  const reported = ["Page.frameRequestedNavigation", "Page.frameClearedScheduledNavigation", "Page.frameStoppedLoading", "Page.frameNavigated"];
  for (const method of reported) launcher.devtools.on(method, () => seen.push(method));
  await launcher.devtools.send("Page.enable", {});
  for (const target of ["https://example.com/", "http://127.0.0.1:9/", "file:///etc/passwd", "data:text/html,hi"]) {
    seen.length = 0;
    await launcher.evaluate(`setTimeout(() => { location.href = ${JSON.stringify(target)}; }, 0); 0`).catch(() => {});
    await waitUntil(`the navigation to ${target} to be decided`, eventBound, () =>
      seen.includes("Page.frameClearedScheduledNavigation") &&
      (!seen.includes("Page.frameRequestedNavigation") || seen.includes("Page.frameStoppedLoading")));
    assert.equal(seen.includes("Page.frameNavigated"), false, `navigation to ${target}: ${seen}`);
    assert.deepEqual(await pages(), [start], `navigation to ${target}`);
  }
});
