// The page for assistive technology in the real launcher: axe-core, injected over the DevTools
// protocol, finds no serious or critical fault on any screen (sign-in screen, e-mail form with
// its code row, password mode, status screen, open workspace menu, reject dialog, the dialog
// over notices, notices) in Korean and in English, and the accessibility tree names the dialog
// and the menu and reads out the messages. Colour contrast is the page's own design and
// only listed (in the test's output and in contrast.json among the artifacts). And a password's
// dots are drawn by a Latin face in every language, while its placeholder keeps the language's
// own.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { artifactsDir } from "./lib/launcher.mjs";
import { accessibilityOf, axeViolations, fontsUsed, logOut, pressKey, rightPassword, startPageUnderTest } from "./page_support.mjs";
import { supportedLocales, uiTexts } from "../../web/src/texts.js";

const tag = (locale) => ({ "zh-tw": "zh-TW", "zh-cn": "zh-CN" })[locale] ?? locale;
const t = (key, locale) => uiTexts[key][locale];
const hanFaces = /CJK|Nanum|Droid Sans Fallback/;
const ownFont = { ja: "Noto Sans CJK JP", "zh-tw": "Noto Sans CJK TC", "zh-cn": "Noto Sans CJK SC" };

let run;
let launcher;
let page;
const says = (...events) => run.says(...events);
const contrast = new Map();

before(async () => {
  run = await startPageUnderTest();
  ({ launcher, page } = run);
});

after(async () => {
  const findings = [...contrast.values()];
  if (findings.length) {
    fs.mkdirSync(artifactsDir, { recursive: true });
    fs.writeFileSync(path.join(artifactsDir, "contrast.json"), `${JSON.stringify(findings, null, 2)}\n`);
  }
  await run?.stop();
});

// The page switches to `locale` the way the engine tells it: a status with that workspace
// language (the dev engine's answer to select_org), while nobody is signed in.
async function switchLanguage(locale) {
  await launcher.evaluate(`window.launcherShell.invoke("select_org", { orgId: "o-${locale}", orgName: "Workspace ${locale}", orgLocale: "${locale}" })`);
  await launcher.waitFor(`document.documentElement.lang === ${JSON.stringify(tag(locale))}`);
}

// The sign-in screen drawn anew in the current language, by the e-mail form's back link.
async function signInScreen(locale) {
  if (!(await page.exists("#em-back"))) {
    await launcher.click("#email");
    await page.waitFor("#em-back");
  }
  await launcher.click("#em-back");
  await page.waitFor(`.login[lang="${tag(locale)}"] #apple`);
}

for (const locale of ["ko", "en"]) {
  describe(`axe-core on every screen (${locale})`, () => {
    const problems = [];
    const email = `${locale}@kelmor.test`;
    const status = (fields) => ({ evt: "status", loggedIn: true, email, name: null, orgId: `o-${locale}`, orgName: `Workspace ${locale}`, orgLocale: locale, root: "/srv/kelmor/root", ...fields });
    const notices = [
      { evt: "rootChanged", ok: false, error: "Permission denied (os error 13)" },
      { evt: "connectorActivated", label: "ERP main", connectionRef: "conn-7f3a" },
      { evt: "safetyNumber", safetyNumber: "30581 92744 61023 85190" },
      { evt: "mirrorComplete", connectionRef: "conn-7f3a", tables: 12, rows: 48210 },
    ];

    async function check(screen) {
      await page.stillness();
      for (const violation of await axeViolations(launcher)) {
        if (violation.id === "color-contrast") {
          for (const node of violation.nodes) {
            const c = node.contrast;
            const key = `${locale} ${node.target} ${c.fgColor} ${c.bgColor}`;
            if (!contrast.has(key)) {
              contrast.set(key, { element: node.target, screen: `${locale} ${screen}`, foreground: c.fgColor, background: c.bgColor, ratio: c.contrastRatio, needed: c.expectedContrastRatio, font: `${c.fontSize} ${c.fontWeight}` });
            }
          }
        } else if (["serious", "critical"].includes(violation.impact)) {
          for (const node of violation.nodes) problems.push(`${locale} ${screen}: ${violation.id} (${violation.impact}, ${violation.help}) at ${node.target}: ${node.text}`);
        }
      }
    }

    test("the sign-in screens", async () => {
      await switchLanguage(locale);
      await signInScreen(locale);
      await check("sign-in screen");

      await launcher.click("#email");
      await page.waitFor(`.login[lang="${tag(locale)}"] #em-input`);
      await check("e-mail form");

      await launcher.type("#em-input", email);
      await pressKey(launcher, "Enter");
      await page.waitText("#msg", t("codeSent", locale));
      assert.equal((await accessibilityOf(launcher, "#msg")).live, "polite");
      await check("code row");

      await launcher.click("#pw-toggle");
      await page.waitText("#pw-toggle", t("useCodeInstead", locale));
      await launcher.type("#pw-input", "not the password");
      await pressKey(launcher, "Enter");
      await page.waitText("#msg", t("errPwBadTryWeb", locale));
      assert.equal((await accessibilityOf(launcher, "#msg")).live, "assertive");
      await check("password mode, refused");
      assert.deepEqual(problems, []);
    });

    test("the status screen and its workspace menu", async () => {
      await launcher.evaluate(`document.querySelector("#pw-input").value = ""`);
      await launcher.type("#pw-input", rightPassword);
      await pressKey(launcher, "Enter");
      // The engine's own status for the new session first, then the test's, in its language.
      await page.waitText("#account", email);
      says(status({}));
      await page.waitFor(`.launcher[lang="${tag(locale)}"] #ws-combo-name`);
      await page.waitText("#ws-combo-name", `Workspace ${locale}`);
      // No update host answers: the check fails and the button is enabled again.
      await page.waitText("#update", t("updateCheckFailed", locale));
      assert.equal((await accessibilityOf(launcher, "#update")).live, "polite");
      await check("status screen");

      await launcher.click("#wsbtn");
      await launcher.waitFor("document.querySelectorAll('.ws-combo-item').length === 3");
      const menu = await accessibilityOf(launcher, "#ws-combo-menu");
      assert.deepEqual([menu.role, menu.name], ["listbox", `Workspace ${locale}`]);
      await check("workspace menu");
      await launcher.click("#wsbtn");
      await launcher.waitFor("document.querySelector('#ws-combo-menu').hidden");
      assert.deepEqual(problems, []);
    });

    test("the reject dialog and the notices", async (context) => {
      says(status({ rejected: true }));
      await page.waitFor("#reject-modal");
      const dialog = await accessibilityOf(launcher, ".modal-card");
      assert.deepEqual(dialog, { role: "alertdialog", name: t("rejectTitle", locale), description: t("rejectReasonDefault", locale), live: null });
      await check("reject dialog");

      says(...notices);
      await launcher.waitFor("document.querySelectorAll('#notice-stack .notice').length === 4");
      await check("reject dialog over four notices");

      says(status({}));
      await page.waitGone("#reject-modal");
      await check("four notices");
      while (await page.exists("#notice-stack .notice")) {
        const count = await launcher.evaluate("document.querySelectorAll('#notice-stack .notice').length");
        await launcher.click("#notice-stack .notice:last-child .notice-close");
        await launcher.waitFor(`document.querySelectorAll('#notice-stack .notice').length === ${count - 1}`);
      }
      await logOut(launcher);
      for (const f of contrast.values()) {
        if (f.screen.startsWith(`${locale} `)) context.diagnostic(`contrast, ${f.screen}: ${f.element} ${f.foreground} on ${f.background}, ${f.ratio}:1 (needs ${f.needed}, ${f.font})`);
      }
      assert.deepEqual(problems, []);
    });
  });
}

test("a password's dots are drawn by a Latin face in every language; its placeholder by the language's own", async () => {
  const problems = [];
  for (const locale of supportedLocales) {
    await switchLanguage(locale);
    await signInScreen(locale);
    await launcher.click("#email");
    await page.waitFor(`.login[lang="${tag(locale)}"] #em-input`);
    await launcher.click("#pw-toggle");
    await page.waitFor("#pw-input:not([hidden])");
    const placeholderFonts = await fontsUsed(launcher, "#pw-input");
    if (ownFont[locale] && !placeholderFonts.includes(ownFont[locale])) problems.push(`${locale}: the placeholder is drawn in ${placeholderFonts.join(", ")}`);
    await launcher.type("#pw-input", "correct horse battery");
    const dotFonts = await fontsUsed(launcher, "#pw-input");
    if (dotFonts.some((f) => hanFaces.test(f))) problems.push(`${locale}: the dots are drawn in ${dotFonts.join(", ")}`);
    if (locale.startsWith("zh")) await page.shot(`password-${locale}`);
  }
  assert.deepEqual(problems, []);
});
