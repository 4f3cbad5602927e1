// The status screen's update button in the real launcher against an update host that holds
// its answers back: the button leaves "checking" once the start-up update ends without
// installing, a click's labels while it downloads, a failure's whole reason (in Korean, and
// in English over several lines), the re-check 1,800 ms after a click, and the window's focus.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";
import { assertNoUpdateHost, holdPageTimers, manifestPath, pageOf, releasePageTimers, startUpdateHost, updateHostPort } from "./page_support.mjs";

const downloadPath = "/launcher/kelmor-launcher.exe";
const newer = {
  version: "1.3.8",
  url: `https://127.0.0.1:${updateHostPort}${downloadPath}`,
  sha256: "0".repeat(64),
  signature: "bm90IGEgc2lnbmF0dXJl",
};
const tooSmall = "다운로드 크기가 비정상적으로 작습니다.";

let desktop;
let host;
let launcher;
let page;

before(async () => {
  await assertNoUpdateHost();
  host = await startUpdateHost();
  host.manifest = newer;
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop, deferStart: true });
  host.hold(downloadPath);
  launcher.launch();
  await launcher.connect();
  page = pageOf(launcher);
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
  await host?.stop();
});

const button = () => launcher.evaluate("(() => { const b = document.querySelector('#update'); return b && { text: b.textContent, disabled: b.disabled }; })()");
const waitButton = (text, disabled) =>
  launcher.waitFor(`(() => { const b = document.querySelector('#update'); return !!b && b.textContent === ${JSON.stringify(text)} && b.disabled === ${disabled}; })()`);

// The whole label reads: nothing of it cut or outside the window.
async function assertWhollyVisible(where) {
  assert.deepEqual(await page.overflowing(), [], `${where}: text does not fit`);
  assert.deepEqual(await page.outsideWindow(), [], `${where}: outside the window`);
  const box = await launcher.evaluate(`(() => {
    const b = document.querySelector('#update');
    const r = document.createRange();
    r.selectNodeContents(b);
    const text = r.getBoundingClientRect(), own = b.getBoundingClientRect();
    return { inside: text.left >= own.left && text.right <= own.right && text.top >= own.top && text.bottom <= own.bottom, height: own.height };
  })()`);
  assert.equal(box.inside, true, `${where}: the label's text leaves the button`);
  return box.height;
}

test("the button leaves 'checking' once the start-up update ends without installing", async () => {
  // The start-up update holds the download; the status screen is drawn meanwhile.
  const [download] = await host.held(downloadPath);
  // A session handed to the engine: its signed-in status draws the status screen.
  await launcher.evaluate(`window.launcherShell.invoke("start_engine", { jwt: "t", email: "dev@kelmor.test", name: null })`);
  await page.waitText("#account", "dev@kelmor.test");
  assert.deepEqual(await button(), { text: "업데이트 확인 중…", disabled: true });
  assert.equal(download.closed, false, "the start-up download is still running");
  await page.shot("update-checking-while-startup-update-runs");
  const checks = host.count(manifestPath);
  host.release(downloadPath);
  await waitButton("업데이트", false);
  assert.equal(host.count(manifestPath), checks + 1, "a fresh check labelled the button");
  await page.shot("update-available-after-startup-update");
});

test("a click shows its progress, then the failure's whole reason, and after 1,800 ms checks again", async () => {
  host.hold(downloadPath);
  await launcher.click("#update");
  await host.held(downloadPath);
  await waitButton("다운로드 중…", true);
  await page.shot("update-downloading");
  // The click's check and the installation's manifest are answered by now. The failure's
  // label stays disabled while the page's 1,800 ms are held; the re-check after them waits at
  // the update host until the label has been seen enabled.
  const checks = host.count(manifestPath);
  await holdPageTimers(launcher, 1800);
  host.hold(manifestPath);
  host.release(downloadPath);
  await waitButton(`업데이트 실패: ${tooSmall}`, true);
  await assertWhollyVisible("Korean failure");
  await page.shot("update-failed-ko");
  await releasePageTimers(launcher);
  await host.held(manifestPath);
  assert.deepEqual(await button(), { text: `업데이트 실패: ${tooSmall}`, disabled: false });
  host.release(manifestPath);
  await waitButton("업데이트", false);
  assert.equal(host.count(manifestPath), checks + 1, "the re-check after the click");
});

test("the window's focus checks again while the status screen shows", async () => {
  host.manifest = { version: "1.3.7" };
  const checks = host.count(manifestPath);
  const launcherWindow = await launcher.waitForWindow("KELMOR 런처");
  // Another window takes the focus, then the launcher's window gets it back.
  const other = spawn("xmessage", ["-name", "kelmor-other-window", "another window"], { env: desktop.env(), stdio: "ignore" });
  try {
    const otherWindow = await waitUntil("the other window", eventBound, async () => {
      const { stdout } = await desktop.x("xdotool", ["search", "--onlyvisible", "--classname", "kelmor-other-window"]).catch(() => ({ stdout: "" }));
      return stdout.split("\n").filter(Boolean)[0];
    });
    await desktop.x("xdotool", ["windowactivate", "--sync", otherWindow]);
    await launcher.waitFor("!document.hasFocus()");
    await desktop.x("xdotool", ["windowactivate", "--sync", launcherWindow]);
  } finally {
    other.kill();
  }
  await waitButton("최신 버전", false);
  assert.ok(host.count(manifestPath) > checks, "no check on focus");
  await page.shot("update-latest-after-focus");
});

test("an English failure with a long reason reads whole on a taller button", async () => {
  const url = "https://127.0.0.1:9/launcher/kelmor-launcher-1.3.8-linux-x86_64-portable.exe?channel=stable";
  host.manifest = { ...newer, url };
  await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: "o3", orgName: "Acme Analytics", orgLocale: "en" })`);
  await waitButton("Update", false);
  // The failure's label stays while the page's 1,800 ms before the re-check are held.
  await holdPageTimers(launcher, 1800);
  await launcher.click("#update");
  const reason = `error sending request for url (${url})`;
  const label = `Update failed: ${reason.slice(0, 90)}`;
  await waitButton(label, true);
  const height = await assertWhollyVisible("English failure");
  assert.ok(height > 46, `the button stays one line (${height} px) for a label that cannot fit one`);
  await page.shot("update-failed-en");
  await releasePageTimers(launcher);
});
