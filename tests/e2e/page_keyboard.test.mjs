// The page used with the keyboard in the real launcher: one call per press while the account
// service holds its answer back (Enter in the address, code and password fields), a pasted
// code with blanks around it, the reject dialog holding the keyboard and the pointer, the
// e-mail form's first focus and the workspace menu's keys.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher } from "./lib/launcher.mjs";
import {
  assertNoUpdateHost,
  bridgeCalls,
  holdPageTimers,
  logOut,
  pageOf,
  pressKey,
  recordBridgeCalls,
  releasePageTimers,
  rightPassword,
  startAccountService,
  writeEngineScript,
} from "./page_support.mjs";

const blocked = "blocked@kelmor.test";

let desktop;
let service;
let launcher;
let page;

before(async () => {
  await assertNoUpdateHost();
  service = await startAccountService();
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop, deferStart: true });
  launcher.env.KELMOR_DEV_ENGINE_SCRIPT = writeEngineScript(launcher.home, [
    [`session:${blocked}`, { evt: "status", loggedIn: true, rejected: true, email: blocked }],
  ]);
  launcher.launch();
  await launcher.connect();
  page = pageOf(launcher);
  await page.waitFor("#email");
  await recordBridgeCalls(launcher);
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
  await service?.stop();
});

const activeId = () => launcher.evaluate("document.activeElement?.id ?? null");
const busy = (selector) => launcher.evaluate(`document.querySelector(${JSON.stringify(selector)})?.getAttribute("aria-busy") ?? null`);

// Presses Enter twice in the focused field while the service holds the call's answer: the page
// must send the command once and show its button busy. Then lets the answer go, waits for
// `answered`, and checks that the service saw one request and the button is free again.
async function enterTwiceWhileHeld({ where, command, button, shot, answered }) {
  service.hold(where);
  await pressKey(launcher, "Enter");
  const [request] = await service.held(where);
  // The key event is handled by the time the protocol answers; a second call would have left
  // the page before that.
  await pressKey(launcher, "Enter");
  assert.equal(await bridgeCalls(launcher, command), 1, `the page sent ${command} again`);
  assert.equal(await busy(button), "true");
  assert.equal(await launcher.evaluate(`document.querySelector(${JSON.stringify(button)}).disabled`), true);
  await page.shot(shot);
  service.release(where);
  await answered();
  assert.equal(service.count(where), 1);
  assert.equal(await busy(button), null);
  return request;
}

test("the e-mail form opens with the focus in the address field", async () => {
  await launcher.click("#email");
  await page.waitFor("#em-input");
  assert.equal(await activeId(), "em-input");
  await launcher.devtools.send("Input.insertText", { text: "kim@example.com" });
  assert.equal(await launcher.evaluate("document.querySelector('#em-input').value"), "kim@example.com");
});

test("two Enters while the code request runs send one request, and its code stays good", async () => {
  await enterTwiceWhileHeld({
    where: "/api/auth/email/request",
    command: "email_login_request",
    button: "#em-send",
    shot: "keyboard-code-request-busy",
    answered: () => page.waitText("#msg", "인증번호를 보냈어요. 메일함을 확인하세요."),
  });
  assert.equal(await activeId(), "em-code");
});

test("a pasted code with blanks around it signs in; two Enters while it is checked send one request", async () => {
  const code = service.codeFor("kim@example.com");
  await launcher.devtools.send("Input.insertText", { text: ` ${code} ` });
  assert.equal(await launcher.evaluate("document.querySelector('#em-code').value"), ` ${code} `);
  const request = await enterTwiceWhileHeld({
    where: "/api/auth/email/verify",
    command: "email_login_verify",
    button: "#em-verify",
    shot: "keyboard-code-verify-busy",
    answered: () => page.waitText("#account", "kim@example.com"),
  });
  assert.equal(request.body.code, code);
});

test("two Enters while a password sign-in runs send one request; the refusal frees the button", async () => {
  await logOut(launcher);
  await launcher.click("#email");
  await page.waitFor("#em-input");
  await launcher.click("#pw-toggle");
  await launcher.type("#em-input", "kim@example.com");
  await launcher.type("#pw-input", "not the password");
  await enterTwiceWhileHeld({
    where: "/api/auth/password/login",
    command: "password_login",
    button: "#pw-go",
    shot: "keyboard-password-busy",
    answered: () => page.waitText("#msg", "이메일 또는 비밀번호가 올바르지 않습니다. 비밀번호를 만든 적이 없다면 아래에서 웹으로 설정해 주세요."),
  });
  assert.equal(await launcher.evaluate("document.querySelector('#pw-go').disabled"), false);
});

test("the reject dialog holds the keyboard and the pointer: Tab and Enter reach nothing behind it", async () => {
  await launcher.evaluate("document.querySelector('#em-input').value = ''");
  await launcher.evaluate("document.querySelector('#pw-input').value = ''");
  await launcher.type("#em-input", blocked);
  await launcher.type("#pw-input", rightPassword);
  await pressKey(launcher, "Enter");
  await page.waitFor("#reject-modal");
  await page.waitText("#account", blocked);
  assert.equal(await activeId(), "reject-retry");
  assert.equal(await launcher.evaluate("document.querySelector('#app').inert"), true);

  const inDialog = () => launcher.evaluate("!!document.activeElement?.closest('#reject-modal')");
  for (const shift of [false, false, false, true, true, false]) {
    await pressKey(launcher, "Tab", { shift });
    assert.equal(await inDialog(), true, `Tab${shift ? " with Shift" : ""} left the dialog for ${await activeId()}`);
  }
  // Nothing behind it takes the focus, even when a script asks.
  await launcher.evaluate("document.querySelector('#logout').focus()");
  assert.equal(await inDialog(), true);
  await page.shot("keyboard-reject-dialog");

  // A click where the log-out link lies meets the dialog's backdrop.
  await launcher.click("#logout");
  assert.equal(await bridgeCalls(launcher, "engine_logout"), 1, "only the log-out of the earlier test");
  assert.equal(await page.exists(".launcher"), true);
  assert.equal(await activeId(), "reject-retry", "the press on the backdrop kept the focus");

  // Enter presses the dialog's own button; while it waits, the focus stays in the dialog. It
  // waits until 1,500 ms after the engine's answer, held here until the test is done with it.
  await holdPageTimers(launcher, 1500);
  await pressKey(launcher, "Enter");
  assert.equal(await bridgeCalls(launcher, "engine_retry"), 1);
  await page.waitText("#reject-retry", "재연결 중…");
  await pressKey(launcher, "Tab");
  assert.equal(await inDialog(), true);
  await pressKey(launcher, "Enter");
  assert.equal(await bridgeCalls(launcher, "engine_retry"), 1, "the waiting button is not pressed again");
  assert.equal(await bridgeCalls(launcher, "engine_logout"), 1);
  await releasePageTimers(launcher);
  await page.waitText("#reject-retry", "다시 시도");
  assert.equal(await activeId(), "reject-retry");

  // The engine's next status ends the dialog and gives the screen back. The password field
  // that had the focus went with the sign-in screen, so the status screen's first control has
  // it now, and Tab goes on from there.
  await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: "o1", orgName: "하늘 데이터", orgLocale: "ko" })`);
  await page.waitGone("#reject-modal");
  assert.equal(await launcher.evaluate("document.querySelector('#app').inert"), false);
  assert.equal(await activeId(), "dbloc");
  await launcher.waitFor("!document.querySelector('#update').disabled");
  await pressKey(launcher, "Tab");
  assert.equal(await activeId(), "update");
});

test("the workspace menu moves with the arrow keys and closes on Escape", async () => {
  await launcher.evaluate("document.querySelector('#wsbtn').focus()");
  await pressKey(launcher, "Enter");
  await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
  const focusedName = () => launcher.evaluate("document.activeElement?.getAttribute('data-org-name') ?? document.activeElement?.id");
  const moves = [
    ["ArrowDown", "하늘 데이터"],
    ["ArrowDown", "Northwind Traders"],
    ["ArrowDown", "Acme Analytics"],
    ["ArrowDown", "하늘 데이터"],
    ["ArrowUp", "Acme Analytics"],
    ["ArrowUp", "Northwind Traders"],
  ];
  for (const [key, name] of moves) {
    await pressKey(launcher, key);
    assert.equal(await focusedName(), name, key);
  }
  await page.shot("keyboard-menu");
  await pressKey(launcher, "Escape");
  assert.equal(await page.visible("#ws-combo-menu"), false);
  assert.equal(await launcher.evaluate("document.querySelector('#wsbtn').getAttribute('aria-expanded')"), "false");
  assert.equal(await activeId(), "wsbtn");
  // Enter on an entry picks it.
  await pressKey(launcher, "Enter");
  await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
  await pressKey(launcher, "ArrowUp");
  await pressKey(launcher, "Enter");
  await page.waitText("#logout", "Log out");
  assert.equal(await page.text("#ws-combo-name"), "Acme Analytics");
});
