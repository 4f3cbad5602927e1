// Every text of the page's dictionary, in all nine languages, measured in the element that
// shows it in the real launcher: nothing may stick out of its box, be cut by an ellipsis or a
// hidden overflow, or leave the window. Each language's screens are drawn for real (the
// engine's workspace language, a sign-in, the engine's reject status and notices); the texts
// that only some outcome shows (messages, the update button's labels, the menu's lines) are put
// into their real element one after the other. Japanese, both Chinese forms and Thai must be
// drawn in fonts of their own language.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher } from "./lib/launcher.mjs";
import { accountServicePort, assertNoUpdateHost, fontsUsed, pageOf, pressKey, rightPassword, startAccountService, writeEngineScript } from "./page_support.mjs";
import { supportedLocales, uiTexts } from "../../web/src/texts.js";

const tag = (locale) => ({ "zh-tw": "zh-TW", "zh-cn": "zh-CN" })[locale] ?? locale;
const account = (locale) => `user-${locale}@kelmor.test`;

// Texts that no element shows: the window's title, a tooltip, and a label no screen uses.
const notInAnElement = ["launcherTitle", "workspaceSelectTitle", "safetyLabel"];

// The font family that must draw each language's own script, and the faces of the other
// Han-character languages that must not.
const ownFont = { ja: "Noto Sans CJK JP", "zh-tw": "Noto Sans CJK TC", "zh-cn": "Noto Sans CJK SC", th: "Noto Sans Thai" };
const hanFaces = ["Noto Sans CJK JP", "Noto Sans CJK TC", "Noto Sans CJK SC", "Noto Sans CJK KR", "Noto Sans CJK HK"];

let desktop;
let service;
let launcher;
let page;
const shown = new Set();
const problems = [];

before(async () => {
  await assertNoUpdateHost();
  service = await startAccountService();
  desktop = await Desktop.start({ windowManager: true });
  launcher = await Launcher.start({ desktop, deferStart: true });
  const lines = [];
  for (const locale of supportedLocales) {
    // Signed in in a language, the account's engine turns out to run on another PC.
    lines.push([`session:${account(locale)}`, { evt: "status", loggedIn: true, rejected: true, email: account(locale), orgLocale: locale, orgName: `Workspace ${locale}` }]);
  }
  // The menu's list comes with one notice of each kind (the root change without a reason).
  lines.push(["listOrgs", { evt: "rootChanged", ok: false }]);
  lines.push(["listOrgs", { evt: "connectorActivated", label: "ERP main", connectionRef: "conn-7f3a" }]);
  lines.push(["listOrgs", { evt: "mirrorComplete", connectionRef: "conn-7f3a", tables: 12, rows: 48210 }]);
  lines.push(["listOrgs", { evt: "safetyNumber", safetyNumber: "30581 92744 61023 85190" }]);
  launcher.env.KELMOR_DEV_ENGINE_SCRIPT = writeEngineScript(launcher.home, lines);
  launcher.launch();
  await launcher.connect();
  page = pageOf(launcher);
  await page.waitFor("#email");
});

after(async () => {
  await launcher?.stop();
  await desktop?.stop();
  await service?.stop();
});

const t = (key, locale) => uiTexts[key][locale];

// Checks the page as it is drawn now; `keys` are the dictionary texts it shows.
async function measureDrawn(where, keys) {
  for (const found of await page.overflowing()) problems.push(`${where}: ${found}`);
  for (const found of await page.outsideWindow()) problems.push(`${where}: ${found} outside the window`);
  for (const key of keys) shown.add(key);
}

// Puts each [key, text] into the element at `selector` and checks the page each time.
async function measurePlaced(where, selector, entries) {
  const results = await page.measureIn(selector, entries.map(([, text]) => text));
  entries.forEach(([key], i) => {
    shown.add(key);
    for (const found of results[i].problems) problems.push(`${where}, ${key} in ${selector}: ${found}`);
  });
  return results;
}

async function expectOwnFonts(locale, where, selector) {
  const fonts = await fontsUsed(launcher, selector);
  if (ownFont[locale] && !fonts.includes(ownFont[locale])) problems.push(`${where}: ${selector} drawn in ${fonts.join(", ")}, not ${ownFont[locale]}`);
  const foreign = fonts.filter((f) => hanFaces.includes(f) && f !== ownFont[locale] && !(locale === "ko" && f === "Noto Sans CJK KR"));
  if (foreign.length) problems.push(`${where}: ${selector} drawn in ${foreign.join(", ")}`);
}

// The messages that the sign-in screens' message line may show.
const messageEntries = (locale) => [
  ["emailPlaceholder", t("emailPlaceholder", locale)],
  ["codeSent", t("codeSent", locale)],
  ["codePlaceholder", t("codePlaceholder", locale)],
  ["pwPlaceholder", t("pwPlaceholder", locale)],
  ["errPwBadTryWeb", t("errPwBadTryWeb", locale)],
  ["errOpenBrowser", t("errOpenBrowser", locale)],
  ["errNoAccount", t("errNoAccount", locale)],
  ["sessionExpiredMsg", t("sessionExpiredMsg", locale)],
  ["appleNotReady", t("appleNotReady", locale)],
  ["emailLoginFailed", `${t("emailLoginFailed", locale)}: invalid_code`],
  ["appleLoginFailed", `${t("appleLoginFailed", locale)}: error sending request for url (https://127.0.0.1:${accountServicePort}/api/auth/apple/start?check=1)`],
  ["googleLoginFailed", `${t("googleLoginFailed", locale)}: 로그인 실패 [400] invalid_grant:Bad Request {"error":"invalid_grant"}`],
];

for (const locale of supportedLocales) {
  test(`every text fits its element in ${locale}`, async () => {
    const where = (screen) => `${locale} ${screen}`;
    // The engine's workspace language switches the page, still signed out.
    await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: "o-${locale}", orgName: "Workspace ${locale}", orgLocale: "${locale}" })`);
    await launcher.waitFor(`document.documentElement.lang === ${JSON.stringify(tag(locale))}`);

    // The e-mail form, drawn in that language; in password mode with a code asked for, its
    // tallest form.
    await launcher.click("#email");
    await page.waitFor(`.login[lang="${tag(locale)}"] #em-input`);
    await measureDrawn(where("e-mail form"), ["emailPlaceholder", "sendCode", "pwLogin", "signupOnWeb", "backToLogin"]);
    await launcher.click("#pw-toggle");
    await page.waitText("#pw-toggle", t("useCodeInstead", locale));
    await launcher.type("#em-input", account(locale));
    await pressKey(launcher, "Enter");
    await page.waitText("#msg", t("codeSent", locale));
    await measureDrawn(where("e-mail form, both rows"), ["useCodeInstead", "codePlaceholder", "verifyCode", "pwPlaceholder", "codeSent"]);
    await page.shot(`texts-${locale}-email-form`);
    await measurePlaced(where("e-mail form"), "#msg", messageEntries(locale));

    // The sign-in screen, by the back link; the Apple button waits for the service's answer.
    await launcher.click("#em-back");
    await page.waitFor(`.login[lang="${tag(locale)}"] #apple`);
    await measureDrawn(where("sign-in screen"), ["continueApple", "continueGoogle", "continueEmail", "termsPrivacyConsent"]);
    await expectOwnFonts(locale, where("sign-in screen"), ".terms");
    await measurePlaced(where("sign-in screen"), "#msg", messageEntries(locale));
    service.hold("/api/auth/apple/start");
    await launcher.click("#apple");
    await service.held("/api/auth/apple/start");
    await page.waitText("#apple", t("signingInBrowser", locale));
    await measureDrawn(where("sign-in screen, Apple waiting"), ["signingInBrowser"]);
    await measurePlaced(where("sign-in screen"), "#google span", [["signingInBrowser", t("signingInBrowser", locale)]]);
    service.release("/api/auth/apple/start");
    await page.waitText("#msg", t("appleNotReady", locale));
    await page.shot(`texts-${locale}-signin`);

    // A password sign-in: the status screen, and the engine's reject dialog above it.
    await launcher.click("#email");
    await page.waitFor("#em-input");
    await launcher.click("#pw-toggle");
    await launcher.type("#em-input", account(locale));
    await launcher.type("#pw-input", rightPassword);
    await launcher.click("#pw-go");
    await page.waitFor(`#reject-modal[lang="${tag(locale)}"]`);
    await page.waitFor(`.launcher[lang="${tag(locale)}"]`);
    await measureDrawn(where("reject dialog"), ["rejectTitle", "rejectReasonDefault", "retry"]);
    await expectOwnFonts(locale, where("reject dialog"), "#reject-reason");
    await measurePlaced(where("reject dialog"), "#reject-retry", [["reconnecting", t("reconnecting", locale)]]);
    await page.shot(`texts-${locale}-reject`);

    // The engine's next status (the same workspace again) ends the dialog.
    await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: "o-${locale}", orgName: "Workspace ${locale}", orgLocale: "${locale}" })`);
    await page.waitGone("#reject-modal");
    await page.waitText("#account", account(locale));
    await measureDrawn(where("status screen"), ["dbRootLabel", "logout"]);
    await expectOwnFonts(locale, where("status screen"), "#update");
    await page.shot(`texts-${locale}-status`);
    // The update button keeps its one-line pill for every label (only a failure's reason may
    // make it taller).
    const buttonKeys = ["checkingUpdate", "update", "latestVersion", "updateCheckFailed", "downloadingUpdate", "restarting", "updateFailed"];
    const labels = await measurePlaced(where("status screen"), "#update", buttonKeys.map((key) => [key, t(key, locale)]));
    labels.forEach(({ height }, i) => {
      if (height !== 46) problems.push(`${where("status screen")}: #update with ${buttonKeys[i]} is ${height} px high, not one line`);
    });
    await measurePlaced(where("status screen"), "#ws-combo-name", [["workspacePlaceholder", t("workspacePlaceholder", locale)]]);

    // The workspace menu, and the notices that the engine sends with its list.
    await launcher.click("#wsbtn");
    await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
    await launcher.waitFor("document.querySelectorAll('#notice-stack .notice').length === 4");
    await page.waitText("#notice-root-changed .notice-body", t("rootChangeFailedBody", locale).replace("{error}", t("unknownError", locale)));
    await measureDrawn(where("menu and notices"), [
      "rootChangeFailedTitle", "rootChangeFailedBody", "unknownError", "connectorActivatedTitle", "connectorActivatedBody",
      "mirrorCompleteTitle", "mirrorCompleteBody", "safetyNumberTitle", "safetyNumberBody", "noticeClose",
    ]);
    await expectOwnFonts(locale, where("notices"), "#notice-safety-number .notice-body");
    await page.shot(`texts-${locale}-menu-notices`);
    await launcher.evaluate(`document.querySelector("#ws-combo-menu").innerHTML = '<div class="ws-combo-loading"></div>'`);
    await measurePlaced(where("menu"), ".ws-combo-loading", ["loadingEllipsis", "noWorkspaces", "comboLoadFailed"].map((key) => [key, t(key, locale)]));
    for (const card of await launcher.evaluate("[...document.querySelectorAll('#notice-stack .notice')].map((n) => n.id)")) {
      await launcher.click(`#${card} .notice-close`);
      await page.waitGone(`#${card}`);
    }

    // Signed out again for the next language.
    await launcher.click("#logout");
    await page.waitFor("#apple");
    await launcher.waitFor("document.documentElement.lang === 'ko'");
  });
}

test("every dictionary text was measured in all nine languages, and all of them fit", () => {
  const missed = Object.keys(uiTexts).filter((key) => !shown.has(key) && !notInAnElement.includes(key));
  assert.deepEqual(missed, [], "texts no step showed");
  assert.deepEqual(problems, []);
});
