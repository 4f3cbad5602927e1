// The engine's events in the real page, in Korean and in English: the reject dialog and its
// retry, and each notice card. The development engine plays scripted event lines after a
// password sign-in of the fake account service's built-in account and after a retry.
import { describe, test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, Launcher } from "./lib/launcher.mjs";
import { AccountService, assertNoUpdateHost, pageOf, writeEngineScript } from "./page_support.mjs";

const account = { email: "dev@kelmor.test", password: "kelmor-dev-password" };

const languages = [
  {
    locale: "ko",
    orgLocale: null,
    rejectTitle: "다른 PC에서 실행 중",
    rejectReasonDefault: "다른 PC에서 KELMOR 런처가 실행 중입니다. 그 PC를 종료한 뒤 다시 시도하세요.",
    retry: "다시 시도",
    reconnecting: "재연결 중…",
    rootChangeBody: "이전 폴더를 그대로 사용합니다. 사유: Permission denied (os error 13) <b>",
    connectorBody: "'ERP <main> & co' 접속정보가 이 PC에 등록되었습니다. 직접 요청한 적이 없다면 관리자에게 알려 주세요.",
    mirrorBody: "conn-7f3a 의 표 12개 · 48210행 초기 복사와 행수 대사가 끝났습니다. 수정·삭제·추가는 변경시각 또는 PK 범위 재대사로 계속 반영됩니다.",
    safetyBody: "웹 화면에 표시된 번호와 아래 번호가 같은지 눈으로 확인하세요. 다르면 활성화를 중단하세요.",
    close: "확인",
  },
  {
    locale: "en",
    orgLocale: "en",
    rejectTitle: "Running on another PC",
    rejectReasonDefault: "The KELMOR launcher is running on another PC. Close it there, then try again.",
    retry: "Try again",
    reconnecting: "Reconnecting…",
    rootChangeBody: "The previous folder is still in use. Reason: Permission denied (os error 13) <b>",
    connectorBody: "The connection 'ERP <main> & co' was registered on this PC. If you didn't request it, tell your administrator.",
    mirrorBody: "Initial copy and row-count reconciliation finished for 12 tables and 48210 rows from conn-7f3a. Edits, deletes, and inserts continue to sync through change timestamps or bounded PK-range reconciliation.",
    safetyBody: "Check that the number below matches the one shown on the web page. If they differ, stop the activation.",
    close: "OK",
  },
];

for (const lang of languages) {
  describe(`engine events in the page (${lang.locale})`, () => {
    let desktop;
    let service;
    let launcher;
    let page;
    const status = (fields) => ({ evt: "status", loggedIn: true, email: account.email, name: "KELMOR Dev", orgLocale: lang.orgLocale, ...fields });

    before(async () => {
      await assertNoUpdateHost();
  service = await AccountService.start();
      desktop = await Desktop.start();
      launcher = await Launcher.start({ desktop, deferStart: true });
      launcher.env.KELMOR_DEV_ENGINE_SCRIPT = writeEngineScript(launcher.home, [
        [`session:${account.email}`, status({ rejected: true })],
        [`session:${account.email}`, status({ rejected: true, rejectReason: null, orgName: "Acme <Analytics>" })],
        ["retry", status({ rejected: false, root: "/srv/kelmor/root" })],
        ["retry", { evt: "rootChanged", ok: false, error: "Permission denied (os error 13) <b>" }],
        ["retry", { evt: "connectorActivated", label: "ERP <main> & co", connectionRef: "conn-7f3a" }],
        ["retry", { evt: "mirrorComplete", connectionRef: "conn-7f3a", tables: 12, rows: 48210 }],
        ["retry", { evt: "safetyNumber", safetyNumber: "30581 92744 61023 85190" }],
        ["retry", { evt: "mirrorComplete", connectionRef: "conn-7f3a!", tables: 12, rows: 48210 }],
        ["retry", "not json at all"],
      ]);
      launcher.launch();
      await launcher.connect();
      page = pageOf(launcher);
    });

    after(async () => {
      await launcher?.stop();
      await desktop?.stop();
      await service?.stop();
    });

    test("a status with rejected shows the dialog above the status screen", async () => {
      await page.waitFor("#email");
      await launcher.click("#email");
      await page.waitFor("#em-input");
      await launcher.click("#pw-toggle");
      await launcher.type("#em-input", account.email);
      await launcher.type("#pw-input", account.password);
      await launcher.click("#pw-go");
      await page.waitFor("#reject-modal");
      await page.waitText("#ws-combo-name", "Acme <Analytics>");
      assert.equal(await page.text(".modal-title"), lang.rejectTitle);
      assert.equal(await page.text("#reject-reason"), lang.rejectReasonDefault);
      assert.equal(await page.text("#reject-retry"), lang.retry);
      assert.equal(await page.exists(".launcher"), true);
      assert.equal(await launcher.evaluate("document.querySelectorAll('#reject-modal').length"), 1);
      assert.deepEqual(await page.outsideWindow(), []);
      await page.shot(`reject-${lang.locale}`);
    });

    test("retry tells the engine; the next status removes the dialog and the notices arrive", async () => {
      await launcher.click("#reject-retry");
      await page.waitGone("#reject-modal");
      await launcher.waitFor("document.querySelectorAll('#notice-stack .notice').length === 4");
      assert.deepEqual(await launcher.evaluate("[...document.querySelectorAll('#notice-stack .notice')].map((n) => n.id + ' ' + n.className)"), [
        "notice-root-changed notice notice-error",
        "notice-connector-conn-7f3a notice notice-warn",
        "notice-safety-number notice notice-warn",
        "notice-mirror-done-conn-7f3a notice notice-info",
      ]);
      assert.deepEqual(await page.texts("#notice-stack .notice-body"), [lang.rootChangeBody, lang.connectorBody, lang.safetyBody, lang.mirrorBody.replace("conn-7f3a", "conn-7f3a!")]);
      assert.deepEqual(await page.texts("#notice-stack .notice-mono"), ["conn-7f3a", "30581 92744 61023 85190"]);
      assert.equal(await page.exists("#notice-stack b"), false, "markup from the engine stays text");
      assert.equal(await page.text("#notice-root-changed .notice-close"), lang.close);
      assert.equal(await page.text("#ws-path"), "/srv/kelmor/root");
      assert.deepEqual(await page.overflowing(), []);
      assert.deepEqual(await page.outsideWindow(), []);
      const newest = await launcher.evaluate("(() => { const r = document.querySelector('#notice-stack .notice:last-child').getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight; })()");
      assert.equal(newest, true, "the newest card is in view");
      await page.shot(`notices-${lang.locale}`);
    });

    test("a notice's button closes its card", async () => {
      await launcher.click("#notice-root-changed .notice-close");
      await page.waitGone("#notice-root-changed");
      await launcher.click("#notice-mirror-done-conn-7f3a .notice-close");
      await page.waitGone("#notice-mirror-done-conn-7f3a");
      assert.deepEqual(await launcher.evaluate("[...document.querySelectorAll('#notice-stack .notice')].map((n) => n.id)"), [
        "notice-connector-conn-7f3a",
        "notice-safety-number",
      ]);
      await page.shot(`notice-${lang.locale}`);
    });
  });
}
