// The page in the built development launcher, driven by clicks and typing: an e-mail code
// sign-in against the fake account service, the status screen, the workspace menu and its
// language, log-out, a password sign-in for an address without an account, and a Google
// sign-in whose browser cannot be started.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { Desktop, Launcher, eventBound, waitUntil } from "./lib/launcher.mjs";
import { fakeOpener } from "./opener_support.mjs";
import { AccountService, assertNoUpdateHost, logOut, pageOf, writeEngineScript } from "./page_support.mjs";

let desktop;
let service;
let launcher;
let page;
let opener;

before(async () => {
  await assertNoUpdateHost();
  service = await AccountService.start();
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop, deferStart: true });
  // An engine that keeps the page's language after log-out.
  launcher.env.KELMOR_DEV_ENGINE_SCRIPT = writeEngineScript(launcher.home, [
    ["logout", { evt: "status", loggedIn: false, orgLocale: "en" }],
  ]);
  // The system's opener: a stand-in that a test can keep in the foreground and let fail.
  const openerDir = path.join(launcher.home, "opener");
  fs.mkdirSync(openerDir);
  opener = fakeOpener(openerDir);
  Object.assign(launcher.env, opener.env);
  launcher.launch();
  await launcher.connect();
  page = pageOf(launcher);
  await launcher.evaluate(`(async () => {
    window.__statuses = [];
    await window.launcherShell.listen("engine-status", (e) => window.__statuses.push(e.payload));
    return true;
  })()`);
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
  await service?.stop();
});

async function assertFits(where) {
  assert.deepEqual(await page.overflowing(), [], `${where}: text overflows its box`);
  assert.deepEqual(await page.outsideWindow(), [], `${where}: elements outside the window`);
}

test("the sign-in screen in Korean, with the window titled in Korean", async () => {
  await page.waitFor("#apple");
  assert.deepEqual(await page.texts(".actions > button span"), ["Apple로 계속하기", "Google로 계속하기", "이메일로 계속하기"]);
  assert.equal(await page.text(".terms"), "계속하면 이용약관 및 개인정보처리방침에 동의합니다.");
  assert.equal(await launcher.evaluate("document.querySelector('.brand img').naturalWidth > 0"), true, "the wordmark loads");
  await launcher.waitForWindow("KELMOR 런처");
  await assertFits("sign-in screen");
  await page.shot("signin-ko");
});

// Without a browser to start, xdg-open gives up only after seconds, when the launcher has long
// taken the browser as started: the page shows the opener's failure at once then, instead of
// signing in via the browser until the 300 s of the wait have passed.
test("a Google sign-in whose browser fails late shows the failure with the opener's text", async () => {
  const runs = opener.started().length;
  opener.hold();
  opener.exitWith(3);
  await launcher.click("#google");
  await waitUntil("the stand-in xdg-open", eventBound, async () => opener.started().length > runs);
  // Held past the launcher's settle time for the opener (1,500 ms), so that the failure comes
  // after the browser was taken as started. The outcome does not depend on how long this
  // lasts: the pause only makes the failure a late one rather than an early one.
  await new Promise((resolve) => setTimeout(resolve, 3000));
  const button = () =>
    launcher.evaluate("(() => { const b = document.querySelector('#google'); return { text: b.querySelector('span').textContent, disabled: b.disabled }; })()");
  assert.deepEqual(await button(), { text: "브라우저에서 로그인 중…", disabled: true });
  await page.shot("signin-google-waiting-ko");
  opener.release();
  await page.waitText("#msg", "Google 로그인 실패: xdg-open failed with exit status 3");
  assert.deepEqual(await button(), { text: "Google로 계속하기", disabled: false });
  await assertFits("Google sign-in failure");
  await page.shot("signin-google-failed-ko");
  opener.exitWith(0);
});

test("a password sign-in for an unknown address shows the no-account text", async () => {
  await launcher.click("#email");
  await page.waitFor("#em-input");
  await page.shot("email-form-ko");
  await assertFits("e-mail form");
  await launcher.click("#pw-toggle");
  assert.equal(await page.visible("#pw-input"), true);
  assert.equal(await page.visible("#em-send"), false);
  await launcher.type("#em-input", "nobody@example.com");
  await launcher.type("#pw-input", "whatever");
  await launcher.click("#pw-go");
  await page.waitText("#msg", "가입되지 않은 이메일입니다. 아래에서 웹으로 회원가입해 주세요.");
  await page.shot("email-password-no-account-ko");
  await assertFits("password failure");
  await launcher.click("#pw-toggle");
  assert.equal(await page.visible("#em-send"), true);
});

test("an e-mail code sign-in reaches the status screen with the account and the root folder", async () => {
  await launcher.evaluate("document.querySelector('#em-input').value = ''");
  await launcher.type("#em-input", "kim@example.com");
  await launcher.click("#em-send");
  await page.waitText("#msg", "인증번호를 보냈어요. 메일함을 확인하세요.");
  assert.equal(await page.visible("#em-code"), true);
  await assertFits("code row");
  await page.shot("email-code-ko");
  const code = await service.lastCode("kim@example.com");
  assert.match(code, /^\d{6}$/);
  await launcher.type("#em-code", `12345`);
  await launcher.click("#em-verify");
  await page.waitText("#msg", "인증번호 6자리");
  await launcher.evaluate("document.querySelector('#em-code').value = ''");
  await launcher.type("#em-code", code);
  await launcher.click("#em-verify");
  await page.waitText("#account", "kim@example.com");
  const root = path.join(launcher.env.LOCALAPPDATA, "KELMOR", "root");
  await page.waitText("#ws-path", root);
  assert.equal(await page.text("#ver"), "v1.3.7");
  assert.equal(await page.text(".dbloc-label"), "루트 폴더 위치");
  assert.equal(await page.text("#ws-combo-name"), "워크스페이스");
  assert.equal(await page.text("#logout"), "로그아웃");
  await assertFits("status screen");
  await page.shot("status-ko");
});

test("the workspace menu lists the engine's workspaces; a pick switches page and title to its language", async () => {
  await launcher.click("#wsbtn");
  await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
  assert.deepEqual(await page.texts(".ws-combo-item"), ["하늘 데이터", "Northwind Traders", "Acme Analytics"]);
  assert.equal(await launcher.evaluate("document.querySelector('#wsbtn').getAttribute('aria-expanded')"), "true");
  await assertFits("menu open");
  await page.shot("status-menu-ko");

  await launcher.click('.ws-combo-item[data-org-name="Acme Analytics"]');
  await page.waitText("#logout", "Log out");
  assert.equal(await page.text("#ws-combo-name"), "Acme Analytics");
  assert.equal(await page.text(".dbloc-label"), "Root folder location");
  assert.equal(await page.visible("#ws-combo-menu"), false);
  await launcher.waitForWindow("KELMOR Launcher");
  await launcher.waitFor("['Up to date', 'Update', 'Update check failed — click to retry'].includes(document.querySelector('#update').textContent)");

  await launcher.click("#wsbtn");
  await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
  assert.deepEqual(await page.texts(".ws-combo-item.active"), ["Acme Analytics"]);
  await assertFits("menu open, English");
  await page.shot("status-menu-en");
  // A click outside the combo closes the menu.
  await launcher.click(".logo");
  await launcher.waitFor("document.querySelector('#ws-combo-menu').hidden");
  await page.shot("status-en");
});

test("log-out returns to the sign-in screen, drawn in the language of the moment", async () => {
  await launcher.evaluate("window.__statuses.length = 0");
  // The engine's own status after the log-out has no workspace (Korean); the script's English
  // one follows, and leaves a sign-in screen that shows as it is.
  const draws = await logOut(launcher);
  await launcher.waitFor("window.__statuses.some((s) => s.loggedIn === false && s.orgLocale === 'en')");
  for (const draw of draws) assert.equal(draw.screen, draw.page, "a sign-in screen drawn in another language than the page's");

  // The screens drawn from now on are in English, the language of the engine's last status.
  const english = ["Continue with Apple", "Continue with Google", "Continue with email"];
  await launcher.click("#email");
  await page.waitFor("#em-input");
  assert.equal(await page.text("#su-web"), "Create an account on the web");
  await assertFits("English e-mail form");
  await page.shot("email-form-en");
  await launcher.click("#em-back");
  await page.waitFor("#apple");
  assert.deepEqual(await page.texts(".actions > button span"), english);
  await assertFits("English sign-in screen");
  await page.shot("signin-en");
});
