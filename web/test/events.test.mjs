import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { answerWith, failWith, startOnStatusScreen, startTestPage, tr } from './harness.mjs';

describe('engine-status', () => {
  test('a signed-in status on the sign-in screen draws the status screen; a signed-out one returns', async () => {
    const t = await startTestPage();
    await t.emit('engine-status', { loggedIn: true, email: 'a@b' });
    assert.equal(t.state.currentScreen, 'status');
    assert.equal(t.text('#account'), 'a@b');
    const drawn = t.$('.launcher');
    await t.emit('engine-status', { loggedIn: true, email: 'c@d' });
    assert.equal(t.$('.launcher'), drawn, 'same language: refreshed, not redrawn');
    assert.equal(t.text('#account'), 'c@d');
    await t.emit('engine-status', { loggedIn: false });
    assert.equal(t.state.currentScreen, 'login');
    assert.ok(t.$('#apple'));
  });

  test('a signed-out status on the e-mail form changes nothing', async () => {
    const t = await startTestPage();
    await t.click('#email');
    t.type('#em-input', 'typed@example.com');
    await t.emit('engine-status', { loggedIn: false });
    assert.equal(t.$('#em-input').value, 'typed@example.com');
  });

  test('an expired session on the e-mail form only puts the message there, keeping what was typed', async () => {
    const t = await startTestPage();
    await t.click('#email');
    t.type('#em-input', 'typed@example.com');
    await t.emit('engine-status', { sessionExpired: true, loggedIn: true });
    assert.equal(t.$('#em-input').value, 'typed@example.com');
    assert.equal(t.text('#msg'), tr('sessionExpiredMsg'));
    assert.equal(t.state.currentScreen, 'login');
  });

  test('an expired session on the status screen draws the sign-in screen with the message, in the new language', async () => {
    const t = await startOnStatusScreen({ orgLocale: 'en' });
    await t.emit('engine-status', { sessionExpired: true, orgLocale: 'en' });
    assert.equal(t.state.currentScreen, 'login');
    assert.equal(t.text('#msg'), tr('sessionExpiredMsg', 'en'));
    assert.deepEqual(t.state.engineStatus, { sessionExpired: true, orgLocale: 'en' });
  });

  test('rejected together with an expired session ends with no dialog and the sign-in message', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-status', { rejected: true, sessionExpired: true });
    assert.equal(t.$('#reject-modal'), null);
    assert.equal(t.text('#msg'), tr('sessionExpiredMsg'));
  });

  test('a language change redraws the status screen and asks for the window title', async () => {
    const t = await startOnStatusScreen({ orgLocale: 'ko' });
    assert.deepEqual(t.shell.titles, ['KELMOR 런처']);
    const drawn = t.$('.launcher');
    await t.emit('engine-status', { loggedIn: true, orgLocale: 'en_US' });
    assert.notEqual(t.$('.launcher'), drawn);
    assert.equal(t.state.currentLocale, 'en');
    assert.equal(t.text('#logout'), 'Log out');
    assert.equal(t.text('.dbloc-label'), 'Root folder location');
    assert.deepEqual(t.shell.titles, ['KELMOR 런처', 'KELMOR Launcher']);
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.state.currentLocale, 'ko', 'a status without orgLocale means Korean');
    assert.deepEqual(t.shell.titles, ['KELMOR 런처', 'KELMOR Launcher', 'KELMOR 런처']);
  });

  test('a language change on the sign-in screen leaves the drawn screen alone', async () => {
    const t = await startTestPage();
    await t.emit('engine-status', { loggedIn: false, orgLocale: 'ja' });
    assert.equal(t.state.currentLocale, 'ja');
    assert.equal(t.text('#apple span'), tr('continueApple', 'ko'));
  });

  test('the document follows the page language; each drawn block keeps the language it was drawn in', async () => {
    const t = await startTestPage();
    const lang = (selector) => t.$(selector).getAttribute('lang');
    assert.equal(t.doc.documentElement.lang, 'ko');
    assert.equal(lang('.login'), 'ko');
    await t.emit('engine-status', { sessionExpired: true, orgLocale: 'zh_TW' });
    assert.equal(t.doc.documentElement.lang, 'zh-TW');
    assert.equal(lang('.login'), 'ko', 'the sign-in screen is not redrawn');
    assert.equal(lang('#msg'), 'zh-TW', 'its message is in the new language');
    await t.emit('engine-safety-number', { safetyNumber: '1 2' });
    await t.emit('engine-status', { loggedIn: true, rejected: true, orgLocale: 'zh-CN' });
    await t.emit('engine-status', { loggedIn: true, rejected: true, orgLocale: 'th' });
    assert.deepEqual([lang('.launcher'), lang('#reject-modal'), lang('#notice-safety-number')], ['th', 'zh-CN', 'zh-TW']);
    assert.equal(t.doc.documentElement.lang, 'th');
  });

  test('payloads that are not objects are read as empty', async () => {
    const t = await startOnStatusScreen();
    for (const payload of [null, 'status', 3, [1, 2]]) {
      await t.emit('engine-status', payload);
      assert.equal(t.state.currentScreen, 'login');
    }
  });
});

describe('reject dialog', () => {
  test('without a reason it shows the default in the status language; a second status replaces only the reason', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-status', { loggedIn: true, rejected: true, orgLocale: 'en' });
    assert.equal(t.text('#reject-reason'), tr('rejectReasonDefault', 'en'));
    assert.equal(t.text('.modal-title'), tr('rejectTitle', 'en'));
    assert.equal(t.$('.modal-card').getAttribute('role'), 'alertdialog');
    assert.equal(t.$('#reject-modal').parentElement, t.doc.body);
    await t.emit('engine-status', { loggedIn: true, rejected: true, rejectReason: '<b>PC-2</b> runs it' });
    assert.equal(t.text('#reject-reason'), '<b>PC-2</b> runs it');
    assert.equal(t.text('.modal-title'), tr('rejectTitle', 'en'), 'title keeps its language');
    assert.equal(t.doc.querySelectorAll('#reject-modal').length, 1);
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.$('#reject-modal'), null);
  });

  test('a reason with markup is shown literally when the dialog is built', async () => {
    const t = await startTestPage();
    await t.emit('engine-status', { rejected: true, rejectReason: '<img src=x>' });
    assert.equal(t.text('#reject-reason'), '<img src=x>');
    assert.equal(t.$('#reject-reason img'), null);
  });

  const outcomes = [['answers', answerWith(null)], ['fails', failWith('Broken pipe (os error 32)')]];
  for (const [title, responder] of outcomes) {
    test(`retry: the button waits, then comes back after 1,500 ms when engine_retry ${title}`, async () => {
      const t = await startTestPage();
      await t.emit('engine-status', { rejected: true });
      await t.click('#reject-retry');
      assert.equal(t.$('#reject-retry').disabled, true);
      assert.equal(t.text('#reject-retry'), tr('reconnecting'));
      responder(t.shell.pending('engine_retry'));
      await t.clock.advance(1499);
      assert.equal(t.$('#reject-retry').disabled, true);
      await t.clock.advance(1);
      assert.equal(t.$('#reject-retry').disabled, false);
      assert.equal(t.text('#reject-retry'), tr('retry'));
    });
  }

  test('the dialog holds the keyboard: the focus starts on its button, Tab stays inside, the screen behind is inert', async () => {
    const t = await startOnStatusScreen();
    t.$('#logout').focus();
    await t.emit('engine-status', { loggedIn: true, rejected: true });
    assert.equal(t.doc.activeElement, t.$('#reject-retry'));
    assert.equal(t.$('#app').hasAttribute('inert'), true);
    assert.equal(await t.pressKey('Tab'), true);
    assert.equal(await t.pressKey('Tab', { shiftKey: true }), true);
    assert.equal(t.doc.activeElement, t.$('#reject-retry'));
    // While the button waits for engine_retry the card holds the focus, then the button again.
    await t.click('#reject-retry');
    assert.equal(t.doc.activeElement, t.$('.modal-card'));
    assert.equal(await t.pressKey('Tab'), true);
    assert.equal(t.doc.activeElement, t.$('.modal-card'));
    t.shell.pending('engine_retry').answer(null);
    await t.clock.advance(1500);
    assert.equal(t.doc.activeElement, t.$('#reject-retry'));
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.$('#reject-modal'), null);
    assert.equal(t.$('#app').hasAttribute('inert'), false);
    assert.equal(await t.pressKey('Tab'), false, 'Tab is the browser own again');
  });

  test('the notices lie inert behind the dialog, like a screen drawn behind it, and come back after it', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-safety-number', { safetyNumber: '1 2' });
    await t.emit('engine-status', { loggedIn: true, rejected: true });
    assert.equal(t.$('#notice-stack').hasAttribute('inert'), true);
    await t.emit('engine-status', { loggedIn: false, rejected: true });
    assert.ok(t.$('#apple'));
    assert.equal(t.$('#app').hasAttribute('inert'), true);
    await t.emit('engine-status', { loggedIn: false });
    assert.equal(t.$('#notice-stack').hasAttribute('inert'), false);
    assert.equal(t.$('#app').hasAttribute('inert'), false);
  });

  test('a notice stack made while the dialog shows is inert behind it until it goes', async () => {
    const t = await startOnStatusScreen();
    await t.emit('engine-status', { loggedIn: true, rejected: true });
    await t.emit('engine-safety-number', { safetyNumber: '1 2' });
    assert.equal(t.$('#notice-stack').hasAttribute('inert'), true);
    await t.emit('engine-status', { loggedIn: true });
    assert.equal(t.$('#notice-stack').hasAttribute('inert'), false);
  });

  test('the dialog survives screen changes', async () => {
    const t = await startTestPage();
    await t.emit('engine-status', { rejected: true });
    await t.click('#email');
    t.page.renderStatus();
    assert.ok(t.$('#reject-modal'));
  });
});

describe('notices', () => {
  const cards = (t) => [...t.doc.querySelectorAll('#notice-stack > .notice')];

  test('a failed root change shows an error card, with the unknown-error text when none is given', async () => {
    const t = await startTestPage();
    await t.emit('engine-root-changed', { evt: 'rootChanged' });
    await t.emit('engine-root-changed', { ok: true, error: 'x' });
    assert.equal(t.$('#notice-stack'), null, 'nothing unless ok is false');
    await t.emit('engine-root-changed', { ok: false });
    const [card] = cards(t);
    assert.equal(card.id, 'notice-root-changed');
    assert.ok(card.classList.contains('notice-error'));
    assert.equal(card.getAttribute('role'), 'alert');
    assert.equal(card.querySelector('.notice-title').textContent, tr('rootChangeFailedTitle'));
    assert.ok(card.querySelector('.notice-body').textContent.endsWith(tr('unknownError')));
    assert.equal(card.querySelector('.notice-mono'), null);
  });

  test('a root-change error with markup is shown literally and replaces the earlier card', async () => {
    const t = await startTestPage();
    await t.emit('engine-root-changed', { ok: false, error: 'first' });
    await t.emit('engine-root-changed', { ok: false, error: '<i>Permission</i> denied (os error 13) $&' });
    assert.equal(cards(t).length, 1);
    assert.equal(cards(t)[0].querySelector('.notice-body').textContent, '이전 폴더를 그대로 사용합니다. 사유: <i>Permission</i> denied (os error 13) $&');
  });

  test('two copy notices for one connection leave one card, the newer, at the bottom', async () => {
    const t = await startTestPage();
    await t.emit('engine-mirror-complete', { connectionRef: 'erp-1', tables: 3, rows: 10 });
    await t.emit('engine-safety-number', { safetyNumber: '1234 5678' });
    await t.emit('engine-mirror-complete', { connectionRef: 'erp-1', tables: 4 });
    await t.emit('engine-mirror-complete', { tables: 4 });
    assert.deepEqual(cards(t).map((c) => c.id), ['notice-safety-number', 'notice-mirror-done-erp-1']);
    const body = cards(t)[1].querySelector('.notice-body').textContent;
    assert.equal(body, tr('mirrorCompleteBody').replace('{label}', 'erp-1').replace('{tables}', '4').replace('{rows}', '0'));
    assert.ok(cards(t)[1].classList.contains('notice-info'));
    assert.equal(cards(t)[1].getAttribute('role'), 'status');
  });

  test('characters outside the id set are dropped from the element id, so such references share a card', async () => {
    const t = await startTestPage();
    await t.emit('engine-connector-activated', { connectionRef: 'db/1 x', label: 'Main DB' });
    await t.emit('engine-connector-activated', { connectionRef: 'db1x', label: 'Other' });
    await t.emit('engine-connector-activated', { connectionRef: '"><script>', label: 'x' });
    assert.deepEqual(cards(t).map((c) => c.id), ['notice-connector-db1x', 'notice-connector-script']);
    assert.equal(cards(t)[0].querySelector('.notice-mono').textContent, 'db1x');
    assert.equal(t.doc.querySelector('#notice-stack script'), null);
  });

  const connectorCases = [
    ['label and reference', { label: 'ERP', connectionRef: 'c-9' }, 'notice-connector-c-9', 'ERP', 'c-9'],
    ['reference only', { connectionRef: 'c-9' }, 'notice-connector-c-9', 'c-9', 'c-9'],
    ['label only', { label: 'ERP' }, 'notice-connector-ERP', 'ERP', null],
    ['neither', {}, 'notice-connector-', '?', null],
  ];
  for (const [title, payload, id, label, mono] of connectorCases) {
    test(`connector notice: ${title}`, async () => {
      const t = await startTestPage();
      await t.emit('engine-connector-activated', payload);
      const [card] = cards(t);
      assert.equal(card.id, id);
      assert.ok(card.classList.contains('notice-warn'));
      assert.equal(card.querySelector('.notice-body').textContent, tr('connectorActivatedBody').replace('{label}', label));
      assert.equal(card.querySelector('.notice-mono')?.textContent ?? null, mono);
    });
  }

  test('the safety-number notice shows the number, and only when there is one; its button closes it', async () => {
    const t = await startTestPage();
    await t.emit('engine-safety-number', { safetyNumber: '' });
    assert.equal(t.$('#notice-stack'), null);
    await t.emit('engine-safety-number', { safetyNumber: '04721 88310 <12>' });
    const [card] = cards(t);
    assert.equal(card.querySelector('.notice-mono').textContent, '04721 88310 <12>');
    assert.equal(card.querySelector('.notice-title').textContent, tr('safetyNumberTitle'));
    assert.equal(card.querySelector('.notice-close').textContent, tr('noticeClose'));
    await t.click(card.querySelector('.notice-close'));
    assert.equal(cards(t).length, 0);
  });

  test('cards keep the language of their event and survive screen changes', async () => {
    const t = await startTestPage();
    await t.emit('engine-status', { loggedIn: true, orgLocale: 'en' });
    await t.emit('engine-root-changed', { ok: false, error: 'e' });
    await t.emit('engine-status', { loggedIn: false, orgLocale: 'ko' });
    assert.equal(cards(t)[0].querySelector('.notice-title').textContent, tr('rootChangeFailedTitle', 'en'));
  });
});

test('engine-self-update runs the automatic update', async () => {
  const t = await startTestPage();
  assert.equal(t.shell.callsOf('check_update').length, 1);
  t.shell.responders.check_update = answerWith('1.4.0');
  await t.emit('engine-self-update', { evt: 'selfUpdate' });
  assert.equal(t.shell.callsOf('check_update').length, 2);
  assert.equal(t.shell.callsOf('install_update').length, 1);
});
