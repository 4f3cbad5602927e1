// Where the keyboard's focus goes in the real launcher when the page takes away, disables or
// redraws the element that holds it: the e-mail form's back link, a sign-in, a workspace picked
// with Enter (also when the screen is drawn anew in the workspace's language), the reject
// dialog closing, a notice closed, the update button's own flow and log-out. And with four
// notices under the reject dialog, the focus is always on something in view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { holdPageTimers, logOut, pressKey, releasePageTimers, rightPassword, startPageUnderTest } from "./page_support.mjs";

const email = "kim@kelmor.test";
const status = (fields) => ({ evt: "status", loggedIn: true, email, name: null, orgLocale: "ko", ...fields });
const notices = [
  { evt: "rootChanged", ok: false, error: "Permission denied (os error 13)" },
  { evt: "connectorActivated", label: "ERP main", connectionRef: "conn-7f3a" },
  { evt: "safetyNumber", safetyNumber: "30581 92744 61023 85190" },
  { evt: "mirrorComplete", connectionRef: "conn-7f3a", tables: 12, rows: 48210 },
];
const cards = ["notice-root-changed", "notice-connector-conn-7f3a", "notice-safety-number", "notice-mirror-done-conn-7f3a"];

let run;
let launcher;
let page;
const says = (...events) => run.says(...events);

before(async () => {
  run = await startPageUnderTest();
  ({ launcher, page } = run);
});

after(() => run?.stop());

const focusOn = (selector) => launcher.evaluate(`document.querySelector(${JSON.stringify(selector)}).focus(), document.activeElement.matches(${JSON.stringify(selector)})`);
const focusedCard = () => launcher.evaluate("document.activeElement?.closest('.notice')?.id ?? document.activeElement?.id ?? null");

test("the e-mail form's back link leaves the focus on the button that opens the form", async () => {
  assert.equal(await focusOn("#email"), true);
  await pressKey(launcher, "Enter");
  await page.waitFor("#em-back");
  assert.equal(await page.focusedId(), "em-input");
  assert.equal(await focusOn("#em-back"), true);
  await pressKey(launcher, "Enter");
  await page.waitFor("#apple");
  assert.equal(await page.focusedId(), "email");
});

test("a password sign-in leaves the focus on the status screen's first control", async () => {
  await pressKey(launcher, "Enter");
  await page.waitFor("#em-input");
  await launcher.devtools.send("Input.insertText", { text: email });
  assert.equal(await focusOn("#pw-toggle"), true);
  await pressKey(launcher, "Enter");
  await launcher.waitFor("document.activeElement?.id === 'pw-input'");
  await launcher.devtools.send("Input.insertText", { text: rightPassword });
  await pressKey(launcher, "Enter");
  await page.waitFor(".launcher");
  assert.equal(await page.focusedId(), "dbloc");
  await page.waitText("#account", email);
});

test("a workspace picked with Enter leaves the focus on the combo button, also when the screen is drawn in its language", async () => {
  const pick = async (key, name, logout) => {
    assert.equal(await focusOn("#wsbtn"), true);
    await pressKey(launcher, "Enter");
    await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
    await pressKey(launcher, key);
    assert.equal(await launcher.evaluate("document.activeElement.getAttribute('data-org-name')"), name);
    await pressKey(launcher, "Enter");
    await launcher.waitFor("document.querySelector('#ws-combo-menu').hidden");
    assert.equal(await page.focusedId(), "wsbtn");
    // The engine confirms the pick; a workspace of another language draws the screen anew.
    await page.waitText("#logout", logout);
    await page.waitText("#ws-combo-name", name);
    assert.equal(await page.focusedId(), "wsbtn");
  };
  await pick("End", "Acme Analytics", "Log out");
  await pick("Home", "하늘 데이터", "로그아웃");
});

test("when the reject dialog goes, the focus goes back to the element that had it", async () => {
  assert.equal(await focusOn("#dbloc"), true);
  says(status({ rejected: true }));
  await page.waitFor("#reject-modal");
  assert.equal(await page.focusedId(), "reject-retry");
  says(status({}));
  await page.waitGone("#reject-modal");
  assert.equal(await page.focusedId(), "dbloc");
});

test("with four notices under the reject dialog, the focus is always on something in view", async () => {
  says(...notices);
  await launcher.waitFor(`document.querySelectorAll('#notice-stack .notice').length === ${notices.length}`);
  says(status({ rejected: true }));
  await page.waitFor("#reject-modal");
  await page.stillness();
  assert.equal(await page.focusedId(), "reject-retry");
  assert.equal(await page.focusProblem(), "");
  for (const shift of [false, false, true, true]) {
    await pressKey(launcher, "Tab", { shift });
    assert.equal(await page.focusProblem(), "", `after Tab${shift ? " with Shift" : ""}`);
  }
  await page.shot("dialog-over-notices");
  // While the button waits for the engine, the card holds the focus, and it is in view too.
  // The button's 1,500 ms after the engine's answer are held until that is seen.
  await holdPageTimers(launcher, 1500);
  await pressKey(launcher, "Enter");
  await page.waitText("#reject-retry", "재연결 중…");
  assert.equal(await launcher.evaluate("document.activeElement.classList.contains('modal-card')"), true);
  assert.equal(await page.focusProblem(), "");
  await releasePageTimers(launcher);
  await page.waitText("#reject-retry", "다시 시도");
  assert.equal(await page.focusedId(), "reject-retry");
  assert.equal(await page.focusProblem(), "");

  says(status({}));
  await page.waitGone("#reject-modal");
  assert.equal(await page.focusedId(), "dbloc");
  assert.equal(await launcher.evaluate("document.querySelector('#notice-stack').inert"), false);
});

test("a notice closed with the keyboard hands the focus to the next card, the last to the card before it, then to the screen", async () => {
  const close = async (card, expected) => {
    assert.equal(await focusOn(`#${card} .notice-close`), true);
    await pressKey(launcher, "Enter");
    await page.waitGone(`#${card}`);
    assert.equal(await focusedCard(), expected, `after closing ${card}`);
    assert.equal(await page.focusProblem(), "", `after closing ${card}`);
  };
  await close(cards[0], cards[1]);
  await close(cards[3], cards[2]);
  await close(cards[1], cards[2]);
  await close(cards[2], "dbloc");
});

test("the update button pressed with Enter has the focus again when its flow ends, and its failure is read out", async () => {
  // No update host answers here: the check has failed and the button is enabled.
  await page.waitText("#update", "업데이트 확인 실패 — 클릭해 재시도");
  assert.equal(await focusOn("#update"), true);
  // The failure's label stays until the page's 1,800 ms before the re-check, held here.
  await holdPageTimers(launcher, 1800);
  await pressKey(launcher, "Enter");
  await launcher.waitFor("document.querySelector('#update').textContent.startsWith('업데이트 실패: ')");
  assert.equal(await launcher.evaluate("document.querySelector('#update').getAttribute('aria-live')"), "assertive");
  await releasePageTimers(launcher);
  await launcher.waitFor("document.activeElement?.id === 'update'");
  assert.equal(await launcher.evaluate("document.querySelector('#update').disabled"), false);
});

test("log-out with Enter leaves the focus on the sign-in screen's first control", async () => {
  assert.equal(await focusOn("#logout"), true);
  await logOut(launcher, () => pressKey(launcher, "Enter"));
  assert.equal(await page.focusedId(), "apple");
});
